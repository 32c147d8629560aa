// Where a board is plugged in: its bus and the chain of hub ports to it.
// Boards are numbered in this order, so a bench keeps its numbers from one
// start to the next as long as nothing is re-cabled.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <string>
#include <vector>

namespace usbd {

struct Location {
    uint8_t bus = 0;
    std::vector<uint8_t> ports;  // from the root hub down; empty for a root hub

    // "bus 1, port 2.3"
    std::string text() const;
};

// By bus, then port by port (1-2 < 1-2.1 < 1-3 < 2-1).
bool operator<(const Location& a, const Location& b);
bool operator==(const Location& a, const Location& b);

Location locationOf(libusb_device* device);

}  // namespace usbd
