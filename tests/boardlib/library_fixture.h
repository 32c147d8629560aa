// A fresh library over a private set of virtual boards.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "board/test_rig.h"
#include "board/virtual_board.h"
#include "loaded_library.h"
#include "packets/quillmar_packets.h"

constexpr uint32_t kBulkRead = 0x22204E;
constexpr uint32_t kBulkWrite = 0x222051;
constexpr uint32_t kGetString = 0x222044;

// Durations of the Sleeps the library asked for, in milliseconds, in order.
using Pauses = std::vector<uint32_t>;

class LibraryTest : public ::testing::Test {
  protected:
    // The rig comes first: it sets the runtime directory the library uses.
    board::TestRig rig;
    LoadedLibrary lib;

    static board::BoardConfig withId(uint8_t id) {
        board::BoardConfig config;
        config.id = id;
        return config;
    }

    static board::BoardConfig manual(uint8_t id = 0) {
        board::BoardConfig config;
        config.id = id;
        config.wiring = board::Wiring::Manual;
        return config;
    }

    // The server sees a new connection a moment after the client's connect.
    size_t settledConnections(int board) {
        size_t n = rig.server().connectionCount(board);
        for (int i = 0; i < 100 && n == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            n = rig.server().connectionCount(board);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // and any latecomer
        return rig.server().connectionCount(board);
    }

    // The pauses the library asks for while `f` runs. Asserted beside the
    // elapsed time, which a loaded machine's overshoot can make up for.
    template <typename F>
    Pauses pausesOf(F&& f) {
        lib.clearPauses();
        f();
        return lib.pauses();
    }

    static size_t countCode(const board::VirtualBoard& b, uint32_t code) {
        size_t n = 0;
        for (const auto& r : b.log()) n += r.code == code ? 1 : 0;
        return n;
    }
};

// A command packet carries exactly the two words; every other byte is 0.
inline ::testing::AssertionResult IsCommand(const std::vector<uint8_t>& packet, uint16_t output,
                                            uint16_t enable) {
    if (packet.size() != qmwire::kPacketSize)
        return ::testing::AssertionFailure() << "packet of " << packet.size() << " bytes";
    std::vector<uint8_t> expected(qmwire::kPacketSize, 0);
    qmwire::putWord(&expected[qmwire::command::kOutput], output);
    qmwire::putWord(&expected[qmwire::command::kOutputEnable], enable);
    for (size_t i = 0; i < expected.size(); ++i) {
        if (packet[i] != expected[i])
            return ::testing::AssertionFailure()
                   << "byte " << i << " is 0x" << std::hex << int(packet[i]) << ", expected 0x"
                   << int(expected[i]);
    }
    return ::testing::AssertionSuccess();
}

template <typename F>
double millisecondsOf(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}
