/*
 * Turns port words, times and 8-bit strings into text and sends it to standard output. The
 * formatters keep no state; printable and jsonString both go byte by byte, with isControl picking
 * bytes to escape and appendUtf8 encoding the plain ones. Only writeOut and outputGone touch the
 * stream.
 */
#include "text.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>

namespace qmusb {

namespace {

void appendUtf8(std::string* out, unsigned char c) {
    // A Latin-1 byte is its own code point, so two UTF-8 bytes suffice: 0xE9 becomes 0xC3 0xA9.
    if (c < 0x80) {
        *out += static_cast<char>(c);
    } else {
        *out += static_cast<char>(0xC0 | (c >> 6));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isControl(unsigned char c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

}  // namespace

std::string hexWord(uint16_t word) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", word);
    return text;
}

std::string hexByte(unsigned byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte & 0xFFu);
    return text;
}

std::string lineList(uint16_t word) {
    std::string list;
    for (int line = 0; line < 16; ++line) {
        if (word & (1u << line)) {
            list += (list.empty() ? "" : " ") + std::to_string(line);
        }
    }
    return list;
}

std::string seconds(std::chrono::microseconds time) {
    const long long us = time.count();
    char text[32];
    // 1000005 us gives 1.000005: the padding keeps the fraction's leading zeros.
    std::snprintf(text, sizeof text, "%lld.%06lld", us / 1000000, us % 1000000);
    return text;
}

std::string printable(const std::string& latin1) {
    std::string out;
    for (unsigned char c : latin1) {
        // The backslash is escaped too, so a literal \x41 in the input cannot be taken for an
        // escaped byte.
        if (isControl(c) || c == '\\') {
            char escape[8];
            std::snprintf(escape, sizeof escape, c == '\\' ? "\\\\" : "\\x%02X", c);
            out += escape;
        } else {
            appendUtf8(&out, c);
        }
    }
    return out;
}

std::string jsonString(const std::string& latin1) {
    std::string out = "\"";
    for (unsigned char c : latin1) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (isControl(c)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", c);
            out += escape;
        } else {
            appendUtf8(&out, c);
        }
    }
    return out + "\"";
}

bool writeOut(const std::string& text) {
    // The flush brings out a lost reader here and not at some later line; with SIGPIPE ignored it
    // is a failed call.
    return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
}

bool outputGone() {
    pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    // The zero timeout makes this a check that never waits.
    return poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace qmusb
