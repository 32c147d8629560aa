// Faults on demand in front of the firmware, answered directly, without a
// socket.
#include "board/faulty_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "board/virtual_board.h"
#include "request_helpers.h"

using namespace board_test;
using board::FaultyDevice;
using board::VirtualBoard;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// Answers `request` through `device` as the board's server does, recording
// it on the board.
ezusb::Answer handle(ezusb::BoardDevice& device, VirtualBoard& board,
                     const ezusb::Request& request) {
    // The arrival time is taken before answering, because the device may hold the request in a
    // stall; the log entry then carries the time the request came in.
    const auto received = steady_clock::now();
    ezusb::Answer answer = ezusb::answerRequest(device, request);
    board.record(request, answer, received);
    return answer;
}

TEST(FaultyDevice, FailingRequestsChangeNothing) {
    VirtualBoard board;
    FaultyDevice faults(board);
    // One accepted write sets a known state, 0x00F0 with 0x00FF enabled, so the failing write of
    // 0xFFFF below would show in both words if it reached the board.
    handle(faults, board, bulkWrite(0x00F0, 0x00FF));
    faults.setFailRequests(true);
    for (const ezusb::Request& r : {bulkRead(), bulkWrite(0xFFFF, 0xFFFF), getString(1, 4)}) {
        ezusb::Answer answer = handle(faults, board, r);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error, ezusb::kErrorGenFailure);
        EXPECT_TRUE(answer.data.empty());
    }
    EXPECT_EQ(board.output(), 0x00F0);
    EXPECT_EQ(board.outputEnable(), 0x00FF);

    // Set again while already failing, the call replaces the error code that later requests get.
    faults.setFailRequests(true, ezusb::kErrorDeviceNotConnected);
    EXPECT_EQ(handle(faults, board, bulkRead()).error, ezusb::kErrorDeviceNotConnected);
    faults.setFailRequests(false);
    EXPECT_TRUE(handle(faults, board, bulkRead()).ok);
    // Both writes went through handle() and were recorded, yet the count is 1: a write that failed
    // does not count as a command packet.
    EXPECT_EQ(board.commandPackets().size(), 1u);
}

TEST(FaultyDevice, FailAfterAnswersSomeFirst) {
    VirtualBoard board;
    FaultyDevice faults(board);
    // Reads and string requests draw on the same count, so one of each uses up the 2. From then on
    // requests keep failing until told otherwise, hence three tries and not one.
    faults.setFailAfter(2);
    EXPECT_TRUE(handle(faults, board, bulkRead()).ok);
    EXPECT_TRUE(handle(faults, board, getString(1, 4)).ok);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(handle(faults, board, bulkRead()).error, ezusb::kErrorGenFailure);
    }
    faults.setFailRequests(false);
    EXPECT_TRUE(handle(faults, board, bulkRead()).ok);

    faults.setFailAfter(0, ezusb::kErrorDeviceNotConnected);
    EXPECT_EQ(handle(faults, board, bulkRead()).error, ezusb::kErrorDeviceNotConnected);
    faults.setFailAfter(1);  // starts a new count, failing nothing yet
    EXPECT_TRUE(handle(faults, board, bulkRead()).ok);
    EXPECT_FALSE(handle(faults, board, bulkRead()).ok);
}

TEST(FaultyDevice, ShortTransferCutsWhatComesBack) {
    VirtualBoard board;
    FaultyDevice faults(board);
    // The limit is a cap, not a fixed size: 64 bytes asked come back as 10, but 4 asked still come
    // back as 4.
    faults.setShortTransfer(10);
    EXPECT_EQ(handle(faults, board, bulkRead(64)).data.size(), 10u);
    EXPECT_EQ(handle(faults, board, bulkRead(4)).data.size(), 4u);
    ezusb::Answer string = handle(faults, board, getString(1, 255));
    EXPECT_EQ(string.data.size(), 10u);
    EXPECT_EQ(string.bytes, 10u);
    // A string descriptor is two header bytes plus two per character, so the 8 characters of the
    // product string make 18, although only 10 bytes arrive.
    EXPECT_EQ(string.data[0], 18);  // the length byte still tells the whole size
    // Writes are not shortened: all 64 bytes are reported as taken and the output changes. A limit
    // of 0 further down means no limit, not empty answers.
    EXPECT_EQ(handle(faults, board, bulkWrite(5, 5)).bytes, 64u);
    EXPECT_EQ(board.output(), 5);
    faults.setShortTransfer(0);
    EXPECT_EQ(handle(faults, board, bulkRead(64)).data.size(), 64u);
}

TEST(FaultyDevice, StallAnswersLate) {
    VirtualBoard board;
    FaultyDevice faults(board);
    faults.setStall(milliseconds(100));
    auto start = steady_clock::now();
    ezusb::Answer answer = handle(faults, board, bulkWrite(7, 7));
    EXPECT_GE(steady_clock::now() - start, milliseconds(100));
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(board.output(), 7);
    // Stamped when it arrived, not when it was answered.
    EXPECT_LT(board.log().back().time - start, milliseconds(100));

    faults.setStall(milliseconds(0));
    EXPECT_TRUE(handle(faults, board, bulkRead()).ok);
}

TEST(FaultyDevice, EndingAStallReleasesWaitingRequests) {
    VirtualBoard board;
    FaultyDevice faults(board);
    // The stall is far longer than the 5 seconds allowed below, so the test can pass only if
    // setStall(0) wakes the waiting request, not by the stall running out.
    faults.setStall(std::chrono::seconds(60));
    // Atomic because the test thread reads it while the client thread may be writing it; the first
    // check comes before the join.
    std::atomic<bool> answered{false};
    std::thread client([&] { answered = handle(faults, board, bulkWrite(3, 3)).ok; });
    // Gives the client time to enter the stall. If it is slower than that, the flag is still
    // false, so a busy machine does not fail the check.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(answered);
    auto released = steady_clock::now();
    faults.setStall(milliseconds(0));
    client.join();
    EXPECT_LT(steady_clock::now() - released, std::chrono::seconds(5));
    EXPECT_TRUE(answered);
    EXPECT_EQ(board.output(), 3);  // applied when finally answered
}

TEST(FaultyDevice, NotServedEndsAStallAtOnce) {
    VirtualBoard board;
    FaultyDevice faults(board);
    faults.setStall(std::chrono::seconds(60));
    std::atomic<uint32_t> error{0};
    std::thread client([&] { error = handle(faults, board, bulkRead()).error; });
    std::this_thread::sleep_for(milliseconds(50));
    auto released = steady_clock::now();
    // Where ending a stall lets the waiting request be answered as usual, this releases it with an
    // error.
    faults.setServed(false);
    client.join();
    EXPECT_LT(steady_clock::now() - released, std::chrono::seconds(5));
    EXPECT_EQ(error, ezusb::kErrorDeviceNotConnected);

    // Served again, it stalls as set until told otherwise.
    faults.setServed(true);
    // Replaces the 60 second stall, which is still set; without this the next read would wait a
    // whole minute.
    faults.setStall(milliseconds(50));
    auto start = steady_clock::now();
    EXPECT_TRUE(handle(faults, board, bulkRead()).ok);
    EXPECT_GE(steady_clock::now() - start, milliseconds(50));
}

}  // namespace
