// Strict parsing of numbers given on a command line or a prompt: the whole
// text must be the number, with no sign, space or trailing character.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qm {

// Digits in `base` (10 or 16), at most `max`; no prefix.
std::optional<unsigned long> parseUnsigned(std::string_view text, int base, unsigned long max);

// Decimal, or hexadecimal after "0x" / "0X".
std::optional<unsigned long> parseNumber(std::string_view text, unsigned long max);

// 1 to `maxDigits` hex digits, an optional "0x" / "0X" prefix before them.
std::optional<unsigned long> parseHexDigits(std::string_view text, size_t maxDigits);

}  // namespace qm
