// The hex forms every program prints bytes, words and packets in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qm {

// "0x82", "0x001B".
std::string hex8(unsigned value);
std::string hex16(unsigned value);
// Bytes as "01 a0 ff", at most `limit` of them, then " ..." when cut.
std::string hexBytes(const uint8_t* data, size_t length, size_t limit = 64);

}  // namespace qm
