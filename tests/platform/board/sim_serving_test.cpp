// qmusb-sim keeps serving whatever its clients and its reader do: an output
// nobody reads, the largest requests, too many connections, a program killed
// with a board open.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "sim_fixture.h"

using namespace board_test;
using namespace std::chrono_literals;

namespace {

// Occurrences of `text` in `output`.
size_t count(const std::string& output, const std::string& text) {
    size_t n = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) {
        ++n;
    }
    return n;
}

// The sum of every "N log lines dropped" in `output`.
size_t droppedLines(const std::string& output) {
    size_t sum = 0;
    const std::string notice = " log lines dropped";
    for (size_t at = output.find(notice); at != std::string::npos;
         at = output.find(notice, at + 1)) {
        const size_t start = output.find_last_of(" \n", at - 1) + 1;
        sum += std::stoul(output.substr(start, at - start));
    }
    return sum;
}

// `requests` bulk reads on a connection of its own to board `n`; how many
// succeeded before the first failure.
int readsAnswered(int n, int requests) {
    auto c = ezusb::Connection::open(n);
    if (!c) return 0;
    for (int i = 0; i < requests; ++i) {
        uint8_t packet[64];
        uint32_t pipe = 1, bytes = 0;
        if (!c->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, packet, 64, &bytes).ok()) return i;
    }
    return requests;
}

// Resident size of process `pid` in kB, from /proc; -1 when unknown.
long residentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace

// Nothing reads the program's output while every board is asked many times
// more requests than the pipe and the log queue hold lines for.
TEST_F(QmusbSim, AnOutputNobodyReadsNeverStopsABoard) {
    constexpr int kBoards = 4;
    constexpr int kPerBoard = 6000;
    auto sim = start({"--boards", std::to_string(kBoards)});
    std::vector<std::future<int>> boards;
    for (int n = 0; n < kBoards; ++n) {
        boards.push_back(
            std::async(std::launch::async, [n] { return readsAnswered(n, kPerBoard); }));
    }
    for (int n = 0; n < kBoards; ++n) EXPECT_EQ(boards[n].get(), kPerBoard) << "board " << n;

    // Read again: the lines that found no room are counted once the program
    // has written what it held.
    ASSERT_NE(sim->waitFor("log lines dropped", 10s), "") << sim->errors();
    sim->send("status\n");
    ASSERT_NE(sim->waitFor("board 3: id 0x03 plugged", 10s), "");
    const std::string output = sim->output();
    const size_t dropped = droppedLines(output);
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(count(output, ": read pipe 1: ") + dropped, size_t{kBoards * kPerBoard});
    sim->send("quit\n");
    EXPECT_EQ(sim->wait(), 0);
}

// Each board is sent the largest requests the protocol allows (4 KB of
// input and 4 KB of data), ten times what the resident bound would hold
// were they kept.
TEST_F(QmusbSim, TheLargestRequestsDoNotPileUpInMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator holds freed memory";
#endif
    constexpr int kBoards = 8;
    constexpr int kPerBoard = 2000;
    auto sim = start({"--boards", std::to_string(kBoards)});
    std::vector<std::future<int>> boards;
    for (int n = 0; n < kBoards; ++n) {
        boards.push_back(std::async(std::launch::async, [n] {
            auto c = ezusb::Connection::open(n);
            if (!c) return -1;
            std::vector<uint8_t> input(ezusb::kMaxLength), data(ezusb::kMaxLength);
            int refused = 0;
            for (int i = 0; i < kPerBoard; ++i) {
                uint32_t bytes = 0;
                // Not a command packet: refused as invalid once the board has it.
                const ezusb::Result result =
                    c->transact(EZUSB_IOCTL_BULK_WRITE, input.data(), ezusb::kMaxLength,
                                data.data(), ezusb::kMaxLength, &bytes);
                refused += result.cause == ezusb::Failure::answered && result.error == EINVAL;
            }
            return refused;
        }));
    }
    // Its output is read meanwhile: this is about memory, not a full pipe.
    for (auto& b : boards) {
        while (b.wait_for(0s) != std::future_status::ready) sim->waitFor("\x01", 20ms);
        EXPECT_EQ(b.get(), kPerBoard);
    }
    const long kb = residentKb(sim->pid());
    ASSERT_GT(kb, 0);
    EXPECT_LT(kb, 64 * 1024) << "resident kB after " << kBoards * kPerBoard << " requests of 8 KB";
}

TEST_F(QmusbSim, AConnectionPastTheCapIsRefusedAndQuietPrintsNoRequests) {
    auto sim = start({"--quiet", "--max-connections", "2"});
    auto first = connect(0);
    auto second = connect(0);
    ASSERT_TRUE(first && second);
    read(*first);
    read(*second);
    auto third = connect(0);
    ASSERT_NE(third, nullptr);
    uint8_t packet[64];
    uint32_t pipe = 1, bytes = 0;
    ezusb::Result error;
    EXPECT_FALSE(
        (error = third->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, packet, 64, &bytes)).ok());
    EXPECT_EQ(error.cause, ezusb::Failure::closed);
    EXPECT_NE(sim->waitFor("board 0: connection refused: 2 connections are open"), "")
        << sim->output();
    // The servers' own lines name the board as the request lines do.
    EXPECT_EQ(sim->output().find("EzUsb-0:"), std::string::npos) << sim->output();
    sim->send("status\n");
    EXPECT_NE(sim->waitFor("board 0: id 0x00 plugged"), "");
    EXPECT_EQ(sim->output().find("read pipe"), std::string::npos) << sim->output();
    sim->send("quit\n");
    EXPECT_EQ(sim->wait(), 0);
}

// A program killed while it holds a board runs no close: the board would
// keep driving what it wrote last.
TEST_F(QmusbSim, AProgramKilledWithABoardOpenLeavesItsOutputsOff) {
    struct Case {
        std::vector<std::string> args;
        const char* status;  // the board after the program is gone
    };
    const Case cases[] = {
        {{}, "board 0: id 0x00 plugged output 0x0000 enable 0x0000"},
        {{"--keep-outputs"}, "board 0: id 0x00 plugged output 0x5AA5 enable 0xFFFF"},
    };
    for (const Case& c : cases) {
        const bool keep = !c.args.empty();
        SCOPED_TRACE(keep ? "--keep-outputs" : "default");
        auto sim = start(c.args);

        // A program that closes its board leaves the outputs off itself.
        ChildProcess clean({QM_EXIT_PROBE_PATH, "0", "return"});
        EXPECT_EQ(clean.wait(), 0);
        EXPECT_NE(sim->waitFor("board 0: write pipe 0: output 0x0000 enable 0x0000"), "");

        ChildProcess held({QM_EXIT_PROBE_PATH, "0", "hold"});
        ASSERT_NE(held.waitFor("holding"), "") << held.errors();
        ASSERT_NE(sim->waitFor("board 0: write pipe 0: output 0x5AA5 enable 0xFFFF"), "");
        held.signal(SIGKILL);
        EXPECT_EQ(held.wait(), 128 + SIGKILL);
        if (keep) {
            std::this_thread::sleep_for(300ms);  // as long as the server may take
        } else {
            EXPECT_NE(sim->waitFor("board 0: last client gone, outputs disabled"), "");
        }
        sim->send("status\n");
        EXPECT_NE(sim->waitFor(c.status), "") << sim->output();
        EXPECT_EQ(count(sim->output(), "last client gone"), keep ? 0u : 1u) << sim->output();
        sim->send("quit\n");
        EXPECT_EQ(sim->wait(), 0);
    }
}
