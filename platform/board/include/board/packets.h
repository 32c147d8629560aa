// The board's packets as the firmware sees them: the library's one
// definition of their layout, plus the USB string descriptor format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quillmar_packets.h"

namespace board {

using qmwire::kCommandPipe;
using qmwire::kPacketSize;
using qmwire::kStatusPipe;
namespace status = qmwire::status;
namespace command = qmwire::command;
namespace string_request = qmwire::string_request;

// A USB string descriptor: length byte, type byte, then UTF-16LE code units.
namespace string_descriptor {
constexpr size_t kLength = 0;
constexpr size_t kType = 1;
constexpr size_t kText = 2;
constexpr uint8_t kTypeString = 3;
constexpr size_t kMaxUnits = (255 - kText) / 2;  // what one length byte can describe
}  // namespace string_descriptor

inline uint16_t getU16(const uint8_t* p) { return qmwire::getWord(p); }
inline void putU16(uint8_t* p, uint16_t v) { qmwire::putWord(p, v); }

}  // namespace board
