// String descriptors: as the board sends them, as UTF-8 text, and the
// language list.
#include <cstring>

#include "board.h"
#include "errors.h"
#include "ezusb/ioctl.h"
#include "ezusb/protocol.h"
#include "packets/string_descriptor.h"

using namespace qmusb;
namespace sd = qmwire::string_descriptor;

namespace {

constexpr size_t kMaxDescriptor = sd::kMaxSize;

// One descriptor request into `buffer` (kMaxDescriptor bytes); *got: bytes.
int fetchDescriptor(qmusb_board* board, unsigned index, uint16_t language, uint8_t* buffer,
                    uint32_t* got, Deadline* deadline = nullptr) {
    int rc = checkUsable(board, "descriptor");
    if (rc != 0) return rc;
    if (index > 255) {
        return fail(QMUSB_ERR_ARGUMENT, "board %d: descriptor index %u is past 255", board->number,
                    index);
    }
    uint8_t request[EZUSB_STRING_REQUEST_SIZE] = {};
    request[EZUSB_STRING_REQUEST_INDEX] = static_cast<uint8_t>(index);
    request[EZUSB_STRING_REQUEST_LANGUAGE] = static_cast<uint8_t>(language);
    request[EZUSB_STRING_REQUEST_LANGUAGE + 1] = static_cast<uint8_t>(language >> 8);
    std::lock_guard<std::mutex> lock(board->mutex);
    rc = checkFailedLocked(board);
    if (rc != 0) return rc;
    return requestLocked(board, EZUSB_IOCTL_GET_STRING_DESCRIPTOR, request, sizeof request, buffer,
                         kMaxDescriptor, got, nullptr, nullptr, deadline);
}

// The descriptor's bytes as its length byte says; a PROTOCOL error for one
// that is not a string descriptor or that came short of its length byte. The stream is
// in step, so the handle does not fail with it.
int checkedLength(const qmusb_board* board, unsigned index, const uint8_t* buffer, uint32_t got,
                  size_t* length) {
    if (got < sd::kText || buffer[sd::kLength] < sd::kText ||
        buffer[sd::kType] != sd::kTypeString) {
        return fail(QMUSB_ERR_PROTOCOL,
                    "board %d: descriptor %u is no string descriptor (%u bytes, length %u, type "
                    "%u) in %s",
                    board->number, index, got, got > sd::kLength ? buffer[sd::kLength] : 0u,
                    got > sd::kType ? buffer[sd::kType] : 0u, board->directory.c_str());
    }
    if (buffer[sd::kLength] > got) {
        // Past the bytes that came, the text would be whatever the buffer held.
        return fail(QMUSB_ERR_PROTOCOL,
                    "board %d: descriptor %u has %u bytes of the %u its length byte says, in %s",
                    board->number, index, got, buffer[sd::kLength], board->directory.c_str());
    }
    *length = buffer[sd::kLength];
    return 0;
}

// Appends code point `cp` as UTF-8 to text[*used..size-1) unless it does not
// fit; *total counts every byte of the whole text.
void putUtf8(uint32_t cp, char* text, size_t size, size_t* used, size_t* total, bool* cut) {
    char bytes[4];
    size_t n;
    if (cp < 0x80) {
        bytes[0] = static_cast<char>(cp);
        n = 1;
    } else if (cp < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
        bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
        bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
        bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 4;
    }
    *total += n;
    if (*cut || *used + n > size - 1) {
        *cut = true;  // later characters may be shorter, but text is cut here
        return;
    }
    std::memcpy(text + *used, bytes, n);
    *used += n;
}

// The language list into languages[0..count); returns how many it lists.
int fetchLanguages(qmusb_board* board, uint16_t* languages, size_t count, Deadline* deadline) {
    uint8_t bytes[kMaxDescriptor];
    uint32_t got = 0;
    int rc = fetchDescriptor(board, 0, 0, bytes, &got, deadline);
    if (rc != 0) return rc;
    size_t length = 0;
    rc = checkedLength(board, 0, bytes, got, &length);
    if (rc != 0) return rc;
    const size_t listed = sd::unitsIn(length);
    for (size_t i = 0; i < listed && i < count; ++i) languages[i] = sd::unit(bytes, i);
    return static_cast<int>(listed);
}

}  // namespace

extern "C" int qmusb_get_descriptor(qmusb_board* board, unsigned index, uint16_t language,
                                    uint8_t* buffer, size_t size) {
    if (buffer == nullptr && size != 0) {
        return fail(QMUSB_ERR_ARGUMENT, "descriptor: buffer is NULL");
    }
    uint8_t bytes[kMaxDescriptor];
    uint32_t got = 0;
    const int rc = fetchDescriptor(board, index, index == 0 ? 0 : language, bytes, &got);
    if (rc != 0) return rc;
    const size_t n = got < size ? got : size;
    if (n > 0) std::memcpy(buffer, bytes, n);
    return static_cast<int>(n);
}

extern "C" int qmusb_get_languages(qmusb_board* board, uint16_t* languages, size_t count) {
    if (languages == nullptr && count != 0) {
        return fail(QMUSB_ERR_ARGUMENT, "languages: languages is NULL");
    }
    return fetchLanguages(board, languages, count, nullptr);
}

extern "C" int qmusb_get_string(qmusb_board* board, unsigned index, uint16_t language, char* text,
                                size_t size) {
    if (text == nullptr || size == 0) return fail(QMUSB_ERR_ARGUMENT, "string: no room for text");
    if (index == 0) {
        return fail(QMUSB_ERR_ARGUMENT,
                    "string: descriptor 0 is the language list (qmusb_get_languages)");
    }
    // The language list and the string are one call: one deadline.
    Deadline deadline = Deadline::fromNow();
    if (language == 0) {
        uint16_t first = 0;
        const int listed = fetchLanguages(board, &first, 1, &deadline);
        if (listed < 0) return listed;
        if (listed == 0) {
            return fail(QMUSB_ERR_PROTOCOL, "board %d: the board lists no language", board->number);
        }
        language = first;
    }
    uint8_t bytes[kMaxDescriptor];
    uint32_t got = 0;
    int rc = fetchDescriptor(board, index, language, bytes, &got, &deadline);
    if (rc != 0) return rc;
    size_t length = 0;
    rc = checkedLength(board, index, bytes, got, &length);
    if (rc != 0) return rc;

    // UTF-16LE to UTF-8; an unpaired surrogate becomes U+FFFD.
    const size_t units = sd::unitsIn(length);
    size_t used = 0;
    size_t total = 0;
    bool cut = false;
    for (size_t i = 0; i < units; ++i) {
        uint32_t cp = sd::unit(bytes, i);
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units) {
            const uint32_t low = sd::unit(bytes, i + 1);
            if (low >= 0xDC00 && low < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                cp = 0xFFFD;
            }
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        putUtf8(cp, text, size, &used, &total, &cut);
    }
    text[used] = '\0';
    return static_cast<int>(total);
}
