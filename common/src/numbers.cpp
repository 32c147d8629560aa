/*
 * Parses unsigned numbers that must fill the whole text. parseNumber and parseHexDigits deal with
 * the prefix and leave the digits to parseUnsigned, so all three refuse bad input with nullopt.
 */
#include "qm/numbers.h"

#include <charconv>

namespace qm {

namespace {

bool hasHexPrefix(std::string_view text) {
    // A bare "0x" is no prefix; it fails later, at the x.
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

}  // namespace

std::optional<unsigned long> parseUnsigned(std::string_view text, int base, unsigned long max) {
    // from_chars takes a leading '-' for signed types only, but be explicit:
    // only digits of the base may appear.
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    unsigned long value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    // "12a" leaves stop short of end, and a value too big for unsigned long comes back as an
    // error.
    if (error != std::errc() || stop != end || value > max) return std::nullopt;
    return value;
}

std::optional<unsigned long> parseNumber(std::string_view text, unsigned long max) {
    if (hasHexPrefix(text)) return parseUnsigned(text.substr(2), 16, max);
    return parseUnsigned(text, 10, max);
}

std::optional<unsigned long> parseHexDigits(std::string_view text, size_t maxDigits) {
    if (hasHexPrefix(text)) text.remove_prefix(2);
    // Leading zeros count, the prefix does not: with maxDigits 4, 0x00FF passes and 000FF fails.
    if (text.empty() || text.size() > maxDigits) return std::nullopt;
    return parseUnsigned(text, 16, ~0ul);
}

}  // namespace qm
