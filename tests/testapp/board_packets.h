// Reading what a virtual board received, for the program's tests.
#pragma once

#include <cstdint>
#include <vector>

#include "board/received_commands.h"
#include "board/virtual_board.h"

namespace testapp_test {

using Command = board::ReceivedCommand;
using board::receivedCommands;

// The commands from index `from` on.
inline std::vector<Command> CommandsFrom(const board::VirtualBoard& b, size_t from) {
    std::vector<Command> all = receivedCommands(b);
    return from < all.size()
               ? std::vector<Command>(all.begin() + static_cast<long>(from), all.end())
               : std::vector<Command>();
}

// Open resets a board with the output-enable word 0xFFFF, then output 0.
constexpr Command kOpenEnable{0, 0xFFFF};
constexpr Command kZeroOutput{0, 0xFFFF};
// Close (and CloseAll, and Find's probe) disable the outputs, then clear them.
constexpr Command kCloseDisable{0, 0};
constexpr Command kCloseClear{0, 0};

}  // namespace testapp_test
