// The USB string descriptor format the virtual board's firmware returns:
// length byte, type byte, then UTF-16LE code units.
#pragma once

#include <cstddef>
#include <cstdint>

namespace board::string_descriptor {

constexpr size_t kLength = 0;
constexpr size_t kType = 1;
constexpr size_t kText = 2;
constexpr uint8_t kTypeString = 3;
constexpr size_t kMaxUnits = (255 - kText) / 2;  // what one length byte can describe

}  // namespace board::string_descriptor
