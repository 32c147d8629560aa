// A USB string descriptor as the board returns it: length byte, type byte,
// then UTF-16LE code units. The library reads it, the servers write it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packets/quillmar_packets.h"

namespace qmwire::string_descriptor {

constexpr size_t kLength = 0;  // the whole descriptor's size in bytes
constexpr size_t kType = 1;
constexpr size_t kText = 2;  // the first code unit
constexpr size_t kUnitSize = 2;
constexpr uint8_t kTypeString = 3;
constexpr size_t kMaxSize = 255;  // what one length byte can describe
constexpr size_t kMaxUnits = (kMaxSize - kText) / kUnitSize;

// Where code unit `i` starts (its low byte).
constexpr size_t unitAt(size_t i) {
    return kText + kUnitSize * i;
}

// Whole code units in `bytes` bytes of a descriptor.
constexpr size_t unitsIn(size_t bytes) {
    return bytes < kText ? 0 : (bytes - kText) / kUnitSize;
}

// Code unit `i`, read byte by byte.
inline uint16_t unit(const uint8_t* descriptor, size_t i) {
    return getWord(descriptor + unitAt(i));
}

static_assert(unitAt(kMaxUnits) <= kMaxSize, "the longest text fits one length byte");

}  // namespace qmwire::string_descriptor
