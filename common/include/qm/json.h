// JSON text as the programs write it (qmusb's --json lines, qmusb-sim's
// control mode): the one place a string becomes a JSON string literal.
#pragma once

#include <string>
#include <string_view>

namespace qm {

// `text` as a JSON string literal, quotes included. Valid UTF-8 stays as it
// is; control characters become \u00XX escapes, and so does each byte that
// is not part of valid UTF-8 (text from outside need not be UTF-8), so the
// literal is always valid JSON and a byte stays one character.
std::string jsonString(std::string_view text);

}  // namespace qm
