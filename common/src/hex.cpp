/*
 * Formats numbers and bytes as fixed-width hex, through stack buffers that fit the longest result
 * of each format.
 */
#include "qm/hex.h"

#include <cstdio>

namespace qm {

std::string hex8(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

std::string hex16(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFFu);
    return text;
}

std::string hexBytes(const uint8_t* data, size_t length, size_t limit) {
    std::string text;
    for (size_t i = 0; i < length && i < limit; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x", data[i]);
        if (i != 0) text += ' ';
        text += byte;
    }
    // With limit 2, the bytes 01 a0 ff give "01 a0 ..."; a length equal to the limit adds no mark.
    if (length > limit) text += " ...";
    return text;
}

}  // namespace qm
