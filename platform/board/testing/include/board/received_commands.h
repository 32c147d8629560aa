// What a virtual board's record says it was commanded, for tests that
// judge a program by the packets the board applied.
#pragma once

#include <cstdint>
#include <vector>

#include "board/virtual_board.h"
#include "packets/quillmar_packets.h"

namespace board {

// One command packet as the board applied it.
struct ReceivedCommand {
    uint16_t output;
    uint16_t enable;
    bool operator==(const ReceivedCommand& o) const {
        return output == o.output && enable == o.enable;
    }
};

// Every command packet in `b`'s record, oldest first.
inline std::vector<ReceivedCommand> receivedCommands(const VirtualBoard& b) {
    std::vector<ReceivedCommand> out;
    for (const auto& packet : b.commandPackets()) {
        out.push_back({qmwire::getWord(&packet[qmwire::command::kOutput]),
                       qmwire::getWord(&packet[qmwire::command::kOutputEnable])});
    }
    return out;
}

}  // namespace board
