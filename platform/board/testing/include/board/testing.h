// Test seams of the virtual board: what tests change of its firmware that a
// real board has no way to change. Nothing outside the tests calls these.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace board {
class VirtualBoard;
}

namespace board::testing {

// Called before every bulk read to produce the input word (manual wiring
// only); null restores setInputs. Lets a test change the input per request.
// Runs without the board's lock held, so it may call the board's accessors.
// input() then reports the word it last produced.
void setInputSource(VirtualBoard& board, std::function<uint16_t()> source);

// String descriptors: raw bytes exactly as returned (length byte first),
// however wrong.
void setDescriptor(VirtualBoard& board, uint8_t index, std::vector<uint8_t> bytes);
void removeDescriptor(VirtualBoard& board, uint8_t index);

}  // namespace board::testing
