// A USB string descriptor as the board returns it: length byte, type byte,
// then UTF-16LE code units. The library reads it, the servers write it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmwire::string_descriptor {

constexpr size_t kLength = 0;  // the whole descriptor's size in bytes
constexpr size_t kType = 1;
constexpr size_t kText = 2;  // the first code unit
constexpr size_t kUnitSize = 2;
constexpr uint8_t kTypeString = 3;
constexpr size_t kMaxUnits = (255 - kText) / kUnitSize;  // what one length byte can describe

// Where code unit `i` starts (its low byte).
constexpr size_t unitAt(size_t i) {
    return kText + kUnitSize * i;
}

// Whole code units in `bytes` bytes of a descriptor.
constexpr size_t unitsIn(size_t bytes) {
    return bytes < kText ? 0 : (bytes - kText) / kUnitSize;
}

static_assert(unitAt(kMaxUnits) <= 255, "the longest text fits one length byte");

}  // namespace qmwire::string_descriptor
