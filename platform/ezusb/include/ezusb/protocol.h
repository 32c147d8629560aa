// Wire protocol between the driver stand-in and whatever serves boards (the
// virtual board, a USB bridge). Both ends include this one definition.
//
// All integers are 32-bit little-endian, read and written byte by byte.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace ezusb {

// Win32 error values: what a response's error field carries, and what the
// client reports when no answer comes.
constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorSemTimeout = 121;
constexpr uint32_t kErrorBusy = 170;  // a write of a connection whose claim was dropped
constexpr uint32_t kErrorDeviceNotConnected = 1167;

// What a failed answer's error value means on this side, as an errno value:
// the client reads the field through this table and the Win32 stand-in turns
// it back.
struct AnswerError {
    uint32_t code;
    int error;
};
constexpr AnswerError kAnswerErrors[] = {
    {kErrorInvalidFunction, ENOTTY},
    {kErrorFileNotFound, ENOENT},
    {kErrorAccessDenied, EACCES},
    {kErrorNotEnoughMemory, ENOMEM},
    {kErrorGenFailure, EIO},
    {kErrorInvalidParameter, EINVAL},
    {kErrorSemTimeout, ETIMEDOUT},
    {kErrorDeviceNotConnected, ENODEV},
    {kErrorBusy, EBUSY},
};

// The errno value of an answer's error field; EIO for a value not listed.
inline int answerErrno(uint32_t code) {
    for (const AnswerError& e : kAnswerErrors) {
        if (e.code == code) return e.error;
    }
    return EIO;
}

// The error field whose meaning is errno `error`; kErrorGenFailure for one
// not listed.
inline uint32_t answerCode(int error) {
    for (const AnswerError& e : kAnswerErrors) {
        if (e.error == error) return e.code;
    }
    return kErrorGenFailure;
}

constexpr uint32_t kMagic = 0x31555A45;  // "EZU1"
constexpr uint32_t kMaxLength = 4096;    // limit of in_len, out_len and bytes
// A client gives up on an answer after this long; a server gives up sending
// one to a client that has not taken it by then.
constexpr int kAnswerLimitMs = 2000;

// Request header; followed by in_len input bytes and, for method 1 only,
// out_len data bytes (the caller's output buffer).
namespace request {
constexpr size_t kMagic = 0;
constexpr size_t kCode = 4;
constexpr size_t kInLen = 8;
constexpr size_t kOutLen = 12;
constexpr size_t kSize = 16;
}  // namespace request

// Response header; followed by `bytes` data bytes for methods 0 and 2 when
// result is 1.
namespace response {
constexpr size_t kMagic = 0;
constexpr size_t kResult = 4;
constexpr size_t kError = 8;
constexpr size_t kBytes = 12;
constexpr size_t kSize = 16;
}  // namespace response

static_assert(request::kSize == request::kOutLen + 4, "request header size");
static_assert(response::kSize == response::kBytes + 4, "response header size");

inline void putU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t getU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// True when a method-1 request carries the caller's output buffer as data.
inline bool requestCarriesData(uint32_t code) {
    return (code & 3u) == 1u;
}
// True when a successful response carries output bytes.
inline bool responseCarriesData(uint32_t code) {
    return (code & 3u) != 1u;
}

}  // namespace ezusb
