// Find, Open, Close, CloseAll and the unload handling.
#include <climits>

#include "library_fixture.h"

namespace {

using Lifecycle = LibraryTest;

// These tests check what opening, probing, closing and unloading send to the boards, how long they
// pause and what they return. A slot moves from closed to open and back, and each step is judged
// by the command packets logged, the pauses recorded and the connections seen by the server. Each
// test loads the library anew, so every slot starts closed with zero words. Logs are cleared after
// the setup calls so that only the step under test is counted.
TEST_F(Lifecycle, FindWithNothingAttachedCountsZero) {
    EXPECT_EQ(pausesOf([&] { EXPECT_EQ(lib.Find(), 0); }), Pauses{}) << "no probe answered";
    // Every slot is still closed: reads send nothing and return the zero packet.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(lib.ReadInput(i), 0);
}

TEST_F(Lifecycle, FindCountsBoardsAcrossGapsAndClosesEachProbe) {
    auto& b0 = rig.add(0);
    auto& b2 = rig.add(2);
    // The round brackets matter: Pauses(4, 5) is four pauses of 5 ms, two for each of two boards,
    // whereas braces would mean one of 4 and one of 5.
    EXPECT_EQ(pausesOf([&] { EXPECT_EQ(lib.Find(), 2); }), Pauses(4, 5))
        << "the two writes of each probe's Close";
    for (auto* b : {&b0, &b2}) {
        auto packets = b->commandPackets();
        ASSERT_EQ(packets.size(), 2u);
        EXPECT_TRUE(IsCommand(packets[0], 0, 0));
        EXPECT_TRUE(IsCommand(packets[1], 0, 0));
        EXPECT_EQ(b->log().size(), 2u) << "a probe sends only the two writes of Close";
        EXPECT_EQ(b->outputEnable(), 0);
    }
    // Probed boards end closed: a following Find probes them again.
    b0.clearLog();
    EXPECT_EQ(lib.Find(), 2);
    EXPECT_EQ(b0.commandPackets().size(), 2u);
}

TEST_F(Lifecycle, FindCountsAnOpenSlotWithoutTouchingIt) {
    auto& b1 = rig.add(1);
    ASSERT_EQ(lib.Open(1), 1);
    b1.clearLog();
    // An open slot is counted from its own state; a probe would end in Close and switch the
    // outputs off.
    EXPECT_EQ(pausesOf([&] { EXPECT_EQ(lib.Find(), 1); }), Pauses{});
    EXPECT_TRUE(b1.log().empty());
    EXPECT_EQ(b1.outputEnable(), 0xFFFF) << "the open board stays enabled";
}

TEST_F(Lifecycle, FindTakesTenMillisecondsPerProbedBoard) {
    rig.add(0);
    rig.add(5);
    double ms = 0;
    EXPECT_EQ(pausesOf([&] { ms = millisecondsOf([&] { lib.Find(); }); }), Pauses(4, 5));
    // Two boards with two 5 ms pauses each; slots without a board add nothing.
    EXPECT_GE(ms, 20.0);
}

TEST_F(Lifecycle, OpenEnablesAndClearsOutputs) {
    auto& b = rig.add(3);
    double ms = 0;
    // The brackets around the braced list keep the macro from splitting it at its commas. The
    // three pauses add up to the 11 ms checked below.
    EXPECT_EQ(pausesOf([&] { ms = millisecondsOf([&] { EXPECT_EQ(lib.Open(3), 1); }); }),
              (Pauses{5, 5, 1}))
        << "each write's pause, then Open's own";
    EXPECT_GE(ms, 11.0);
    auto packets = b.commandPackets();
    ASSERT_EQ(packets.size(), 2u);
    // On a fresh slot the last output is 0, so the enable packet and the clearing packet look the
    // same.
    EXPECT_TRUE(IsCommand(packets[0], 0, 0xFFFF));
    EXPECT_TRUE(IsCommand(packets[1], 0, 0xFFFF));
    EXPECT_EQ(b.log().size(), 2u);
}

TEST_F(Lifecycle, OpenOnAnOpenSlotResendsEnableWithLastOutputThenZero) {
    auto& b = rig.add(0);
    ASSERT_EQ(lib.Open(0), 1);
    lib.WriteOutput(0, 0x1234);
    b.clearLog();
    EXPECT_EQ(pausesOf([&] { EXPECT_EQ(lib.Open(0), 1); }), (Pauses{5, 5, 1}));
    auto packets = b.commandPackets();
    ASSERT_EQ(packets.size(), 2u);
    // The non-zero output set beforehand reveals the order: the enable word goes out first with
    // the old output, and the output is cleared second.
    EXPECT_TRUE(IsCommand(packets[0], 0x1234, 0xFFFF));
    EXPECT_TRUE(IsCommand(packets[1], 0, 0xFFFF));
}

TEST_F(Lifecycle, OpenWithoutBoardSendsNothingAndFails) {
    // A board in another slot shows that a failed open does not fall back to a neighbour.
    auto& b = rig.add(1);
    EXPECT_EQ(pausesOf([&] { EXPECT_EQ(lib.Open(0), 0); }), Pauses{});
    EXPECT_EQ(lib.OpenDevice(0), 0);
    EXPECT_TRUE(b.log().empty());
}

TEST_F(Lifecycle, CloseDisablesClearsAndReleases) {
    auto& b = rig.add(0);
    ASSERT_EQ(lib.Open(0), 1);
    lib.WriteOutput(0, 0x00F0);
    b.clearLog();
    int result = 0;
    double ms = 0;
    EXPECT_EQ(pausesOf([&] { ms = millisecondsOf([&] { result = lib.Close(0); }); }), Pauses(2, 5));
    EXPECT_GE(ms, 10.0);
    EXPECT_NE(result, 0);
    auto packets = b.commandPackets();
    ASSERT_EQ(packets.size(), 2u);
    // The outputs are disabled while the old word 0x00F0 is still in the packet, and only then is
    // the word cleared.
    EXPECT_TRUE(IsCommand(packets[0], 0x00F0, 0));
    EXPECT_TRUE(IsCommand(packets[1], 0, 0));
    // Closed: nothing more reaches the board.
    b.clearLog();
    lib.WriteOutput(0, 0xFFFF);
    EXPECT_TRUE(b.log().empty());
}

TEST_F(Lifecycle, CloseOfAClosedSlotSendsNothingButStillPauses) {
    auto& b = rig.add(0);
    // Starts at -1 so that the expected 0 must come from the call.
    int result = -1;
    double ms = 0;
    EXPECT_EQ(pausesOf([&] { ms = millisecondsOf([&] { result = lib.Close(0); }); }), Pauses(2, 5));
    EXPECT_GE(ms, 10.0);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(b.log().empty());
    EXPECT_EQ(lib.Close(0), 0) << "closing twice closes no handle";
}

TEST_F(Lifecycle, CloseAllClosesEverySlotAndTakesEightyMilliseconds) {
    auto& b0 = rig.add(0);
    auto& b7 = rig.add(7);
    ASSERT_EQ(lib.Open(0), 1);
    ASSERT_EQ(lib.Open(7), 1);
    b0.clearLog();
    b7.clearLog();
    int result = 0;
    double ms = 0;
    // All eight slots take part, open or not: 8 slots by 2 writes by 5 ms gives 80 ms.
    EXPECT_EQ(pausesOf([&] { ms = millisecondsOf([&] { result = lib.CloseAll(); }); }),
              Pauses(16, 5))
        << "two writes for each of the eight slots";
    EXPECT_GE(ms, 80.0);
    EXPECT_NE(result, 0) << "the outcome of closing slot 7";
    for (auto* b : {&b0, &b7}) {
        auto packets = b->commandPackets();
        ASSERT_EQ(packets.size(), 2u);
        EXPECT_TRUE(IsCommand(packets[0], 0, 0));
        EXPECT_TRUE(IsCommand(packets[1], 0, 0));
    }
    b0.clearLog();
    EXPECT_EQ(lib.Find(), 2) << "every slot is probed again";
    EXPECT_EQ(b0.commandPackets().size(), 2u);
}

TEST_F(Lifecycle, CloseAllWithSlotSevenClosedReportsZero) {
    rig.add(0);
    ASSERT_EQ(lib.Open(0), 1);
    // Slot 0 is open and closes, yet the result is 0, because it reflects slot 7, which is closed.
    EXPECT_EQ(lib.CloseAll(), 0);
}

TEST_F(Lifecycle, OpenDeviceOpensWithoutTrafficAndIsIdempotent) {
    auto& b = rig.add(4);
    EXPECT_EQ(lib.OpenDevice(4), 1);
    EXPECT_EQ(lib.OpenDevice(4), 1);
    EXPECT_TRUE(b.log().empty());
    // Counted on the server's side, since a second handle would send no request and leave no trace
    // in the log.
    EXPECT_EQ(settledConnections(4), 1u) << "the second call opens nothing";
}

TEST_F(Lifecycle, InitiateMarksSlotsClosedWithoutClosingHandles) {
    auto& b = rig.add(0);
    ASSERT_EQ(lib.Open(0), 1);
    lib.Initiate();
    b.clearLog();
    // The slot only looks closed: Close neither sends anything nor releases the handle, so the
    // board's single connection remains.
    EXPECT_EQ(lib.Close(0), 0) << "slot is marked closed";
    EXPECT_TRUE(b.log().empty());
    EXPECT_EQ(settledConnections(0), 1u) << "the old handle was left open";
}

TEST_F(Lifecycle, UnloadingClosesOpenBoards) {
    auto& b = rig.add(2);
    ASSERT_EQ(lib.Open(2), 1);
    lib.WriteOutput(2, 0xAAAA);
    b.clearLog();
    // Close is never called here, so the two packets can come only from the library's own unload
    // handling.
    lib.unload();
    EXPECT_FALSE(LoadedLibrary::mapped());
    auto packets = b.commandPackets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_TRUE(IsCommand(packets[0], 0xAAAA, 0));
    EXPECT_TRUE(IsCommand(packets[1], 0, 0));
}

TEST_F(Lifecycle, IndexesOutsideTheTableDoNothing) {
    auto& b = rig.add(0);
    ASSERT_EQ(lib.Open(0), 1);
    b.clearLog();
    // -1 and 8 are the nearest indexes outside the eight slots, and the extremes would show up any
    // offset arithmetic done before the range check.
    for (int index : {-1, 8, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(lib.OpenDevice(index), 0);
        EXPECT_EQ(lib.Open(index), 0);
        EXPECT_EQ(lib.Close(index), 0);
        EXPECT_EQ(lib.ReadInfo(index), 0);
        EXPECT_EQ(lib.ReadInput(index), 0);
        EXPECT_EQ(lib.ReadOutput(index), 0);
        EXPECT_EQ(lib.ReadOutputEnable(index), 0);
        lib.WriteOutput(index, 0xFFFF);
        lib.WriteOutputEnable(index, 0xFFFF);
        lib.ClearIntrStatus(index);
        lib.WriteIntrEnable(index, 1);
        lib.WriteIntrMask(index, 0xFFFF);
        EXPECT_EQ(lib.WaitForIntr(index, 10), 0xFFFF);
        char text[40];
        memset(text, 'x', sizeof text);
        lib.GetVendor(index, text);
        lib.GetDevice(index, text);
        lib.GetVersion(index, text);
        // The buffer was filled with x, so a single byte written, even a terminator, would be
        // noticed.
        for (char c : text) ASSERT_EQ(c, 'x');
    }
    EXPECT_TRUE(b.log().empty());
    // Comes after the log check because this read itself sends a request.
    EXPECT_EQ(lib.ReadOutputEnable(0), 0xFFFF) << "slot 0 untouched";
}

}  // namespace
