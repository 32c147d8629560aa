// The board's two 64-byte packets as the firmware sees them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace board {

constexpr size_t kPacketSize = 64;

namespace status {  // board to host, bulk read on pipe 1
constexpr size_t kId = 0;
constexpr size_t kInput = 16;
constexpr size_t kOutput = 32;
constexpr size_t kOutputEnable = 48;
}  // namespace status

namespace command {  // host to board, bulk write on pipe 0
constexpr size_t kOutput = 32;
constexpr size_t kOutputEnable = 48;
}  // namespace command

static_assert(status::kOutputEnable + 2 <= kPacketSize, "status packet fields fit");
static_assert(command::kOutputEnable + 2 <= kPacketSize, "command packet fields fit");

constexpr uint32_t kStatusPipe = 1;
constexpr uint32_t kCommandPipe = 0;

// Input record of the get-string-descriptor request.
namespace string_request {
constexpr size_t kIndex = 0;
constexpr size_t kReserved = 1;
constexpr size_t kLanguage = 2;
constexpr size_t kSize = 4;
}  // namespace string_request
static_assert(string_request::kLanguage + 2 == string_request::kSize, "string request size");

// A USB string descriptor: length byte, type byte, then UTF-16LE code units.
namespace string_descriptor {
constexpr size_t kLength = 0;
constexpr size_t kType = 1;
constexpr size_t kText = 2;
constexpr uint8_t kTypeString = 3;
constexpr size_t kMaxUnits = (255 - kText) / 2;  // what one length byte can describe
}  // namespace string_descriptor

inline uint16_t getU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline void putU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace board
