// Reads and writes: one request each, the exact packets, the 5 ms pause.
#include <thread>

#include "ezusb/client.h"
#include "ezusb/ioctl.h"
#include "library_fixture.h"

namespace {

using Ports = LibraryTest;

// These tests check that each port read or write on an open slot makes one request and then pauses
// 5 ms, and that both use a packet kept per slot. Reads pick their field from the slot's status
// packet, which a successful transfer refreshes and a closed, failing or unplugged board leaves as
// it was. Writes send both words each time, so the word not being changed comes from the last
// write. Faults are switched on only after Open and a good read, so the old value is known.
TEST_F(Ports, ReadsTakeTheirFieldFromAFreshStatusPacket) {
    auto& b = rig.add(0, manual(0x80));
    ASSERT_EQ(lib.Open(0), 1);
    lib.WriteOutputEnable(0, 0x0F0F);
    lib.WriteOutput(0, 0x1234);
    b.setInputs(0xBEEF);
    b.clearLog();
    EXPECT_EQ(lib.ReadInfo(0), 0x80) << "IDs of 128 and up come back unsigned";
    EXPECT_EQ(lib.ReadInput(0), 0xBEEF);
    EXPECT_EQ(lib.ReadOutput(0), 0x1234);
    EXPECT_EQ(lib.ReadOutputEnable(0), 0x0F0F);
    auto log = b.log();
    ASSERT_EQ(log.size(), 4u) << "one request per read, no cache";
    for (const auto& r : log) {
        EXPECT_EQ(r.code, kBulkRead);
        EXPECT_EQ(r.pipe, 1u);
        // Each read asks for the full 64-byte packet, even though it returns a single field.
        EXPECT_EQ(r.outLen, 64u);
    }
}

TEST_F(Ports, ReadOutputIsWhatTheBoardReportsNotAnEcho) {
    rig.add(0);
    ASSERT_EQ(lib.Open(0), 1);
    lib.WriteOutputEnable(0, 0x00FF);
    // Only enabled outputs come back as inputs: 0x1234 & 0x00FF is 0x0034, while the output word
    // itself stays whole.
    lib.WriteOutput(0, 0x1234);
    // Loopback: the inputs follow the enabled outputs.
    EXPECT_EQ(lib.ReadInput(0), 0x0034);
    EXPECT_EQ(lib.ReadOutput(0), 0x1234);
}

TEST_F(Ports, EachWriteSendsTheWholeImageWithBothWords) {
    auto& b = rig.add(0);
    ASSERT_EQ(lib.Open(0), 1);
    b.clearLog();
    lib.WriteOutputEnable(0, 0x00FF);
    lib.WriteOutput(0, 0x1234);
    auto packets = b.commandPackets();
    ASSERT_EQ(packets.size(), 2u);
    // The output word is 0 because Open cleared it; the second packet then repeats the enable word
    // set here.
    EXPECT_TRUE(IsCommand(packets[0], 0, 0x00FF));
    EXPECT_TRUE(IsCommand(packets[1], 0x1234, 0x00FF));
    for (const auto& r : b.log()) EXPECT_EQ(r.pipe, 0u);
}

TEST_F(Ports, WritesUseOnlyTheLowSixteenBitsOfTheArgumentWord) {
    auto& b = rig.add(0);
    ASSERT_EQ(lib.Open(0), 1);
    b.clearLog();
    // Called as a caller that passes a full 32-bit word would.
    auto writeOutput = lib.symbolAs<void (*)(int, unsigned int)>("QuillmarUsb_WriteOutput");
    auto writeEnable = lib.symbolAs<void (*)(int, unsigned int)>("QuillmarUsb_WriteOutputEnable");
    writeEnable(0, 0xFFFF00FFu);
    writeOutput(0, 0xABCD1234u);
    auto packets = b.commandPackets();
    ASSERT_EQ(packets.size(), 2u);
    // The second packet holds both words, so it shows both cuts at once: 0xABCD1234 to 0x1234 and
    // 0xFFFF00FF to 0x00FF.
    EXPECT_TRUE(IsCommand(packets[1], 0x1234, 0x00FF));
}

TEST_F(Ports, EveryRequestIsFollowedByFiveMilliseconds) {
    auto& b = rig.add(0);
    ASSERT_EQ(lib.Open(0), 1);
    b.clearLog();
    // The last two cases use slot 1, which is never opened: no request goes out, but the pause is
    // still due.
    struct Case {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"ReadInfo", [&] { lib.ReadInfo(0); }},
        {"ReadInput", [&] { lib.ReadInput(0); }},
        {"ReadOutput", [&] { lib.ReadOutput(0); }},
        {"ReadOutputEnable", [&] { lib.ReadOutputEnable(0); }},
        {"WriteOutput", [&] { lib.WriteOutput(0, 1); }},
        {"WriteOutputEnable", [&] { lib.WriteOutputEnable(0, 1); }},
        {"ReadInput on a closed slot", [&] { lib.ReadInput(1); }},
        {"WriteOutput on a closed slot", [&] { lib.WriteOutput(1, 1); }},
    };
    for (auto& c : cases) {
        double ms = 0;
        EXPECT_EQ(pausesOf([&] { ms = millisecondsOf(c.call); }), Pauses{5}) << c.name;
        EXPECT_GE(ms, 5.0) << c.name;
    }
    // And consecutive requests from one thread reach the board 5 ms apart.
    auto log = b.log();
    // Only the six calls on slot 0 are in this log, so the gaps are between real requests.
    for (size_t i = 1; i < log.size(); ++i) {
        EXPECT_GE(log[i].time - log[i - 1].time, std::chrono::milliseconds(5));
    }
}

TEST_F(Ports, AClosedSlotKeepsItsLastPacket) {
    auto& b = rig.add(0, manual(7));
    ASSERT_EQ(lib.Open(0), 1);
    b.setInputs(0x5A5A);
    EXPECT_EQ(lib.ReadInput(0), 0x5A5A);
    ASSERT_NE(lib.Close(0), 0);
    b.setInputs(0x0000);
    b.clearLog();
    // The inputs are now 0, so 0x5A5A can come only from the packet kept since before Close.
    EXPECT_EQ(lib.ReadInput(0), 0x5A5A);
    EXPECT_EQ(lib.ReadInfo(0), 7);
    EXPECT_TRUE(b.log().empty());
}

TEST_F(Ports, ASlotNeverOpenedReadsZero) {
    rig.add(0, manual(9));
    EXPECT_EQ(lib.ReadInfo(0), 0);
    EXPECT_EQ(lib.ReadInput(0), 0);
    EXPECT_EQ(lib.ReadOutput(0), 0);
    EXPECT_EQ(lib.ReadOutputEnable(0), 0);
}

TEST_F(Ports, ReopeningKeepsTheLastPacketUntilTheNextRead) {
    auto& b = rig.add(0, manual(1));
    ASSERT_EQ(lib.Open(0), 1);
    b.setInputs(0x1111);
    EXPECT_EQ(lib.ReadInput(0), 0x1111);
    lib.Close(0);
    ASSERT_EQ(lib.Open(0), 1);
    // Set after Open, so that only the read fails. The packet must have outlived both the close
    // and the reopening to give 0x1111.
    rig.faults(0).setFailRequests(true);
    EXPECT_EQ(lib.ReadInput(0), 0x1111) << "a failed read leaves the packet as it was";
    rig.faults(0).setFailRequests(false);
    b.setInputs(0x2222);
    EXPECT_EQ(lib.ReadInput(0), 0x2222);
}

TEST_F(Ports, AShortTransferLeavesTheRestOfThePacket) {
    auto& b = rig.add(0, manual(0x42));
    ASSERT_EQ(lib.Open(0), 1);
    b.setInputs(0x1234);
    EXPECT_EQ(lib.ReadInput(0), 0x1234);
    b.setId(0x43);
    b.setInputs(0x9999);
    rig.faults(0).setShortTransfer(8);  // only the ID reaches the packet
    EXPECT_EQ(lib.ReadInfo(0), 0x43);
    // The board now holds 0x9999, but the input word lies beyond the 8 bytes transferred, so the
    // value from the earlier full read remains.
    EXPECT_EQ(lib.ReadInput(0), 0x1234);
}

TEST_F(Ports, AnUnpluggedBoardReadsItsLastPacketAndNeverHangs) {
    auto& b = rig.add(0, manual(3));
    ASSERT_EQ(lib.Open(0), 1);
    b.setInputs(0x0F0F);
    EXPECT_EQ(lib.ReadInput(0), 0x0F0F);
    rig.server().unplug(0);
    // Reads and a write are timed together, so one call that blocks on the missing board would
    // break the limit below.
    double ms = millisecondsOf([&] {
        EXPECT_EQ(lib.ReadInput(0), 0x0F0F);
        lib.WriteOutput(0, 0x1);
        EXPECT_EQ(lib.ReadInfo(0), 3);
    });
    EXPECT_LT(ms, 5000.0);
    // Close reports the release of the handle, not whether its two writes reached the board.
    EXPECT_NE(lib.Close(0), 0) << "the handle is still released";
    // Plugged back, the board is found again.
    rig.server().plug(0);
    EXPECT_EQ(lib.Find(), 1);
}

TEST_F(Ports, AStalledBoardCostsAtMostTheAnswerLimit) {
    auto& b = rig.add(0, manual(5));
    ASSERT_EQ(lib.Open(0), 1);
    b.setInputs(0x00AA);
    EXPECT_EQ(lib.ReadInput(0), 0x00AA);
    rig.faults(0).setStall(std::chrono::milliseconds(3000));
    b.setInputs(0x0055);
    // The stalled read gives back the earlier 0x00AA, not the 0x0055 set just before, because no
    // answer was taken into the packet.
    double ms = millisecondsOf([&] { EXPECT_EQ(lib.ReadInput(0), 0x00AA); });
    EXPECT_GE(ms, 5.0);
    EXPECT_LT(ms, 6000.0) << "no hang beyond the answer limit";
    rig.faults(0).setStall(std::chrono::milliseconds(0));
    // The handle's stream cannot be trusted any more: it stays failed.
    EXPECT_EQ(lib.ReadInput(0), 0x00AA);
    // Close and Open replace the handle, and only the new one delivers the 0x0055 that the board
    // has held since the stall.
    lib.Close(0);
    ASSERT_EQ(lib.Open(0), 1);
    EXPECT_EQ(lib.ReadInput(0), 0x0055) << "a fresh open works again";
}

}  // namespace

namespace {

// Another driver claims board 0 over a connection of its own, as libqmusb does.
std::unique_ptr<ezusb::Connection> claimBoard() {
    auto connection = ezusb::Connection::open(0);
    if (!connection) return nullptr;
    uint8_t in[EZUSB_CLAIM_REQUEST_SIZE] = {};
    // A lease of 60 seconds, far longer than the test needs, so the claim does not run out before
    // the last check.
    ezusb::putU32(in + EZUSB_CLAIM_LEASE_MS, 60000);
    uint8_t out[EZUSB_CLAIM_ANSWER_SIZE];
    uint32_t got = 0;
    // Both parts are needed: the request can go through and still be answered with a state other
    // than granted.
    if (!connection->transact(EZUSB_IOCTL_CLAIM, in, sizeof in, out, sizeof out, &got).ok() ||
        ezusb::getU32(out + EZUSB_CLAIM_ANSWER_STATE) != EZUSB_CLAIM_STATE_GRANTED) {
        return nullptr;
    }
    // The caller must keep this connection for as long as the claim is to be held.
    return connection;
}

TEST_F(Ports, TheLibrarysWritesAreNotRefusedOnAClaimedBoard) {
    auto& b = rig.add(0);
    auto holder = claimBoard();
    ASSERT_TRUE(holder);
    // Removes the holder's own claim request, so that the count of 0 below speaks for the library
    // alone.
    b.clearLog();
    ASSERT_EQ(lib.Open(0), 1);
    lib.WriteOutputEnable(0, 0x00FF);
    lib.WriteOutput(0, 0x1234);
    EXPECT_EQ(b.output(), 0x1234);
    EXPECT_EQ(b.outputEnable(), 0x00FF);
    EXPECT_EQ(lib.ReadOutput(0), 0x1234);
    EXPECT_EQ(countCode(b, EZUSB_IOCTL_CLAIM), 0u) << "the library never claims";
    // Checked last: the library's writes took effect without ending the other driver's claim.
    EXPECT_TRUE(rig.server().claim(0).held);
}

}  // namespace
