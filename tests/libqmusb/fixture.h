// Boards for the library's tests: a test rig of virtual boards in a runtime
// directory of the test's own, and what the boards received.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "board/received_commands.h"
#include "board/test_rig.h"
#include "board/virtual_board.h"
#include "ezusb/ioctl.h"
#include "packets/quillmar_packets.h"
#include "qmusb.h"

namespace libqmusb_test {

using namespace std::chrono_literals;

inline uint64_t nowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// `text` holds `part`.
inline ::testing::AssertionResult Contains(const std::string& text, const std::string& part) {
    if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" does not hold \"" << part << "\"";
}

inline std::string message() {
    return qmusb_last_error_message();
}

using Command = board::ReceivedCommand;
using board::receivedCommands;

// The requests a board received that could change it: anything but status
// reads and string requests.
inline size_t changingRequests(const board::VirtualBoard& b) {
    size_t n = 0;
    for (const auto& r : b.log()) {
        const bool look = (r.code == EZUSB_IOCTL_BULK_READ && r.pipe == qmwire::kStatusPipe) ||
                          r.code == EZUSB_IOCTL_GET_STRING_DESCRIPTOR;
        if (!look) ++n;
    }
    return n;
}

// Closes a handle at the end of a test, whatever its result.
struct Handle {
    qmusb_board* board = nullptr;
    ~Handle() { qmusb_close(board); }
    qmusb_board* operator->() const { return board; }
    operator qmusb_board*() const { return board; }
    qmusb_board** out() { return &board; }
};

class Boards : public ::testing::Test {
  protected:
    board::TestRig rig;
    board::VirtualBoard& add(int n, board::BoardConfig config = {}) { return rig.add(n, config); }
};

// The threads of this process now.
inline size_t threadCount() {
    size_t n = 0;
    DIR* d = opendir("/proc/self/task");
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

}  // namespace libqmusb_test
