/*
 * Turns line masks, times, number lists and board strings into text, and sends finished text to
 * standard output. The formatting functions work on their arguments alone, while writeOut and
 * finishOutput share outputError. The first failed write stores its errno there, after which
 * writeOut returns false without trying again, and finishOutput turns the stored error into the
 * closing message.
 */
#include "text.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "qm/hex.h"

namespace qmcli {

namespace {

// errno of the first write to standard output that failed; 0 for none.
int outputError = 0;

bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

}  // namespace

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
    // The sign is written apart because the whole seconds can be zero: -500000 us divides to 0,
    // which would lose the minus, and prints as "-0.500000".
    std::snprintf(text, sizeof text, "%s%lld.%06lld", us < 0 ? "-" : "",
                  (us < 0 ? -us : us) / 1000000, (us < 0 ? -us : us) % 1000000);
    return text;
}

std::string secondsSince(uint64_t start, uint64_t time) {
    // The unsigned difference is read as signed, so a `time` shortly before `start` comes out as a
    // small negative number.
    const long long ns = static_cast<long long>(time - start);
    return seconds(std::chrono::microseconds(ns / 1000));
}

uint64_t monotonicNs() {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

std::string languageList(const std::vector<uint16_t>& languages) {
    std::string out;
    for (const uint16_t language : languages) {
        out += (out.empty() ? "" : ",") + qm::hex16(language);
    }
    return out.empty() ? "-" : out;
}

std::string jsonNumbers(const std::vector<uint16_t>& numbers) {
    std::string out = "[";
    for (size_t i = 0; i < numbers.size(); ++i) {
        out += (i == 0 ? "" : ", ") + std::to_string(numbers[i]);
    }
    return out + "]";
}

std::string fromLatin1(const std::string& latin1) {
    std::string out;
    for (unsigned char c : latin1) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Two bytes carry the eight bits: 0xE9 becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string printable(const std::string& utf8) {
    std::string out;
    for (unsigned char c : utf8) {
        // Backslash is doubled so that a literal "\x41" in a string can't be taken for an escape.
        // Bytes from 0x80 up pass through, which keeps UTF-8 sequences whole.
        if (isControl(c) || c == '\\') {
            char escape[8];
            std::snprintf(escape, sizeof escape, c == '\\' ? "\\\\" : "\\x%02X", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool writeOut(const std::string& text) {
    if (outputError != 0) {
        return false;
    }
    errno = 0;
    if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) {
        return true;
    }
    // EIO stands in when errno was left at 0, since a stored 0 would mean no failure.
    outputError = errno != 0 ? errno : EIO;
    return false;
}

bool finishOutput(std::string* error) {
    if (outputError == 0) {
        errno = 0;
        // ferror also catches an earlier failed write to stdout that did not go through writeOut.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            outputError = errno != 0 ? errno : EIO;
        }
    }
    if (outputError == 0 || outputError == EPIPE) {
        return true;
    }
    *error = std::string("standard output: ") + std::strerror(outputError);
    return false;
}

bool outputGone() {
    pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    return poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace qmcli
