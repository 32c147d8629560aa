// A recording of a board's ports: the state at the start and every change
// after it, each stamped with the moment its read went out.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qmusb {

struct PortState {
    uint16_t input = 0;
    uint16_t output = 0;
    uint16_t enable = 0;
    bool operator==(const PortState& o) const {
        return input == o.input && output == o.output && enable == o.enable;
    }
    bool operator!=(const PortState& o) const { return !(*this == o); }
};

struct Change {
    std::chrono::microseconds at;  // since the recording began
    PortState state;
};

struct Recording {
    int board = 0;
    unsigned id = 0;
    std::string started;          // UTC, "2026-12-18 19:40:00 UTC"
    std::vector<Change> changes;  // the first, at 0, is the state at the start
    std::chrono::microseconds length{0};
    unsigned long reads = 0;
};

// A VCD file: 16 input wires in0 to in15 and the output word as 16 wires
// out0 to out15; timescale 1 us.
std::string vcdText(const Recording& recording);

// CSV: time in seconds, then the three words in hex; a row at the start, one
// per change and one at the end.
std::string csvText(const Recording& recording);

}  // namespace qmusb
