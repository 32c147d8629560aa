// The cap of connections each server serves at once to one board, as both
// take it on their command lines (--max-connections N).
#pragma once

#include <cstddef>
#include <string>

namespace serving {

constexpr size_t kDefaultMaxConnections = 64;
constexpr size_t kMostMaxConnections = 4096;

// A count of 1 to kMostMaxConnections, decimal; false with *error naming
// the value otherwise.
bool parseMaxConnections(const std::string& text, size_t* count, std::string* error);

}  // namespace serving
