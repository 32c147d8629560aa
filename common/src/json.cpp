/*
 * Builds a JSON string literal in one pass. jsonString sorts ASCII bytes itself and asks
 * sequenceLength about the others: a valid UTF-8 sequence is copied whole, and a byte that starts
 * none is escaped alone. Each branch moves the index on by what it used, so the loop ends for any
 * input.
 */
#include "qm/json.h"

#include <cstdio>

namespace qm {

namespace {

bool continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The length of the UTF-8 sequence at `at`, 0 when the bytes there are not
// one: overlong forms, surrogates and code points past U+10FFFF included.
size_t sequenceLength(std::string_view text, size_t at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte leads begin at 0xC2.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        // E0 9F would still be overlong, and ED A0 would start the surrogates at U+D800.
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        // F4 90 would be U+110000, the first code point past the end.
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Must come before the reads below; a sequence cut off by the end of the text counts as
    // invalid.
    if (at + length > text.size()) return 0;
    const unsigned char second = static_cast<unsigned char>(text[at + 1]);
    if (second < low || second > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (!continuation(static_cast<unsigned char>(text[at + i]))) return 0;
    }
    return length;
}

void escape(unsigned char c, std::string* out) {
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04X", c);
    *out += text;
}

}  // namespace

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            escape(c, &out);
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const size_t length = sequenceLength(text, i)) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            escape(c, &out);
            ++i;
        }
    }
    return out + "\"";
}

}  // namespace qm
