// The board's 64-byte packets as they travel between the library and the
// board's firmware: the one definition the library, the virtual board and
// the USB bridge use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmwire {

constexpr size_t kPacketSize = 64;

// StatusPacket: board to host, a bulk read on the status pipe.
namespace status {
constexpr size_t kId = 0;             // board ID, 8 bits
constexpr size_t kInput = 16;         // input word
constexpr size_t kOutput = 32;        // output word as the board holds it
constexpr size_t kOutputEnable = 48;  // output-enable word as the board holds it
}  // namespace status

// CommandPacket: host to board, a bulk write on the command pipe. Every byte
// other than the two words is 0.
namespace command {
constexpr size_t kOutput = 32;
constexpr size_t kOutputEnable = 48;
}  // namespace command

static_assert(status::kOutputEnable + 2 <= kPacketSize, "status fields fit the packet");
static_assert(command::kOutputEnable + 2 <= kPacketSize, "command fields fit the packet");

constexpr uint32_t kStatusPipe = 1;   // bulk reads
constexpr uint32_t kCommandPipe = 0;  // bulk writes

inline uint16_t getWord(const uint8_t* p) {
    return static_cast<uint16_t>(static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8));
}

inline void putWord(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFFu);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace qmwire
