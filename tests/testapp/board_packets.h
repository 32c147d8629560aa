// Reading what a virtual board received, for the program's tests.
#pragma once

#include <cstdint>
#include <vector>

#include "board/virtual_board.h"
#include "packets/quillmar_packets.h"

namespace testapp_test {

struct Command {
    uint16_t output;
    uint16_t enable;
    bool operator==(const Command& o) const { return output == o.output && enable == o.enable; }
};

inline std::vector<Command> Commands(const board::VirtualBoard& b) {
    std::vector<Command> out;
    for (const auto& packet : b.commandPackets())
        out.push_back({qmwire::getWord(&packet[qmwire::command::kOutput]),
                       qmwire::getWord(&packet[qmwire::command::kOutputEnable])});
    return out;
}

// The commands from index `from` on.
inline std::vector<Command> CommandsFrom(const board::VirtualBoard& b, size_t from) {
    std::vector<Command> all = Commands(b);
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
