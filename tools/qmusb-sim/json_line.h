// One JSON object per line, as the control mode reads and writes them: flat
// objects whose values are strings, integers, booleans or null.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace sim {

struct JsonValue {
    enum class Kind { Null, Bool, Number, String };
    Kind kind = Kind::Null;
    bool boolean = false;
    int64_t number = 0;
    std::string text;  // the string; for a number or boolean its source text
};

using JsonObject = std::map<std::string, JsonValue>;

// Parses one line holding one flat object; nullopt with a reason in *error
// for anything else (nesting, fractions, trailing bytes, duplicate keys).
std::optional<JsonObject> parseJsonLine(const std::string& line, std::string* error);

}  // namespace sim
