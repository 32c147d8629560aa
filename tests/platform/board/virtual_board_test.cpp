// The firmware model answered directly, without a socket.
#include "board/virtual_board.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "board/testing.h"
#include "ezusb/client.h"
#include "request_helpers.h"
#include "serving/fail_safe.h"

using namespace board_test;
using board::BoardConfig;
using board::LoggedRequest;
using board::VirtualBoard;
using board::Wiring;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// Answers `request` as the board's server does, recording it on the board.
ezusb::Answer handle(VirtualBoard& board, const ezusb::Request& request) {
    // The clock is read before the request is answered, so the logged time marks when the request
    // came in, not when its answer was ready.
    const auto received = steady_clock::now();
    ezusb::Answer answer = ezusb::answerRequest(board, request);
    board.record(request, answer, received);
    return answer;
}

// One request and what must come of it. The reported count and the data carried back stand apart
// because a write reports 64 bytes moved yet returns no data.
struct AnswerCase {
    const char* name;
    ezusb::Request request;
    bool ok;
    uint32_t error;
    uint32_t bytes;  // reported count
    size_t data;     // data bytes carried back
};

// Board with ID 0x5A, vendor "Quillmar" (L 18), product "Quillmar-Usb" (L 26),
// one language (L 4).
std::vector<AnswerCase> answerCases() {
    // Takes the request by value, so cutting its input down to n bytes leaves the rest of the
    // request as the helper built it. A record cut below four bytes must be refused, whatever the
    // pipe or string it would have named.
    auto shortInput = [](ezusb::Request r, size_t n) {
        r.input.resize(n);
        return r;
    };
    // Starts from a valid read, so the code is the one thing that can get the request refused.
    auto withCode = [](uint32_t code) {
        ezusb::Request r = bulkRead();
        r.code = code;
        return r;
    };
    // A descriptor is two header bytes plus two per UTF-16 unit: "Quillmar" has 8 units, 2 + 16 =
    // 18, and "Quillmar-Usb" has 12, 2 + 24 = 26. Counts come out as the smaller of what is asked
    // and what exists. A bad pipe, record, length or string index gives 87 and an unknown code
    // gives 1. The last row has both an unknown code and no record and expects 1, so the code is
    // judged before the record.
    return {
        {"read 64", bulkRead(64), true, 0, 64, 64},
        {"read asks more than a packet", bulkRead(4096), true, 0, 64, 64},
        {"read asks fewer", bulkRead(10), true, 0, 10, 10},
        {"read asks none", bulkRead(0), true, 0, 0, 0},
        {"read on command pipe", bulkRead(64, 0), false, 87, 0, 0},
        {"read on pipe 2", bulkRead(64, 2), false, 87, 0, 0},
        {"read with 3-byte record", shortInput(bulkRead(), 3), false, 87, 0, 0},
        {"read with no record", shortInput(bulkRead(), 0), false, 87, 0, 0},
        {"write 64", bulkWrite(1, 2), true, 0, 64, 0},
        {"write on status pipe", bulkWrite(commandPacket(1, 2), 1), false, 87, 0, 0},
        {"write on pipe 7", bulkWrite(commandPacket(1, 2), 7), false, 87, 0, 0},
        {"write 63 bytes", bulkWrite(std::vector<uint8_t>(63)), false, 87, 0, 0},
        {"write 65 bytes", bulkWrite(std::vector<uint8_t>(65)), false, 87, 0, 0},
        {"write no bytes", bulkWrite(std::vector<uint8_t>()), false, 87, 0, 0},
        {"write with 2-byte record", shortInput(bulkWrite(1, 2), 2), false, 87, 0, 0},
        {"vendor, first 4", getString(1, 4), true, 0, 4, 4},
        {"vendor, whole", getString(1, 4096), true, 0, 18, 18},
        {"vendor, exactly", getString(1, 18), true, 0, 18, 18},
        {"product, first 2", getString(2, 2), true, 0, 2, 2},
        {"product, whole", getString(2, 146), true, 0, 26, 26},
        {"languages, whole", getString(0, 255), true, 0, 4, 4},
        {"string asks none", getString(1, 0), true, 0, 0, 0},
        {"string 3 unknown", getString(3, 4), false, 87, 0, 0},
        {"string 255 unknown", getString(255, 4), false, 87, 0, 0},
        {"string with 3-byte record", shortInput(getString(1, 4), 3), false, 87, 0, 0},
        {"unknown code", withCode(0x222000), false, 1, 0, 0},
        {"code 0", withCode(0), false, 1, 0, 0},
        {"string function, other method", withCode(0x222045), false, 1, 0, 0},
        {"unknown code, no record", shortInput(withCode(0x222000), 0), false, 1, 0, 0},
    };
}

}  // namespace

// Each case gets its own board, so no state carries over from one row to the next and the log must
// hold exactly the one request.
TEST(VirtualBoardAnswers, EveryRequestKind) {
    for (const AnswerCase& c : answerCases()) {
        SCOPED_TRACE(c.name);
        BoardConfig config;
        config.id = 0x5A;
        VirtualBoard board(config);
        ezusb::Answer answer = handle(board, c.request);
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(answer.error, c.error);
        EXPECT_FALSE(answer.drop);
        // The count is compared for successes only; a refused request is judged by its error and
        // its empty data.
        if (c.ok) {
            EXPECT_EQ(answer.bytes, c.bytes);
        }
        EXPECT_EQ(answer.data.size(), c.data);

        // Refused requests are logged like served ones, with the code, input and length as they
        // arrived and the error that went back.
        auto log = board.log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].code, c.request.code);
        EXPECT_EQ(log[0].input, c.request.input);
        EXPECT_EQ(log[0].outLen, c.request.outLen);
        EXPECT_EQ(log[0].ok, c.ok);
        EXPECT_EQ(log[0].error, c.error);
    }
}

TEST(VirtualBoardAnswers, ReadCarriesTheStatusPacketAndNothingElse) {
    BoardConfig config;
    config.id = 0xA5;
    // Manual wiring keeps the input word independent of the write below. Looped back, it would
    // read 0x1234 & 0xF00F = 0x1004 instead of 0xBEEF.
    config.wiring = Wiring::Manual;
    VirtualBoard board(config);
    board.setInputs(0xBEEF);
    // Every byte set, so the board must take only its two words from it.
    std::vector<uint8_t> packet(64, 0xFF);
    // The output word sits at offset 32 and the enable word at 48, in the command packet as in the
    // status packet. The 0xFF around them must not show up in the read.
    qmwire::putWord(&packet[32], 0x1234);
    qmwire::putWord(&packet[48], 0xF00F);
    ASSERT_TRUE(handle(board, bulkWrite(packet)).ok);

    ezusb::Answer answer = handle(board, bulkRead());
    ASSERT_EQ(answer.data.size(), 64u);
    // Starting from zeros makes the whole-packet comparison cover the gaps too. Words are stored
    // low byte first, so 0xBEEF becomes EF at 16 and BE at 17.
    std::vector<uint8_t> expected(64, 0);
    expected[0] = 0xA5;
    expected[16] = 0xEF;
    expected[17] = 0xBE;
    expected[32] = 0x34;
    expected[33] = 0x12;
    expected[48] = 0x0F;
    expected[49] = 0xF0;
    EXPECT_EQ(answer.data, expected);

    // A short read is the packet's beginning.
    ezusb::Answer part = handle(board, bulkRead(17));
    // Seventeen bytes end in the middle of the input word: the last one is its low byte, 0xEF, and
    // the high byte is left off.
    EXPECT_EQ(part.data, std::vector<uint8_t>(expected.begin(), expected.begin() + 17));
}

TEST(VirtualBoardAnswers, StringDescriptorsAsStored) {
    VirtualBoard board;
    EXPECT_EQ(handle(board, getString(1, 255)).data, VirtualBoard::stringDescriptor(u"Quillmar"));
    EXPECT_EQ(handle(board, getString(2, 255)).data,
              VirtualBoard::stringDescriptor(u"Quillmar-Usb"));
    EXPECT_EQ(handle(board, getString(0, 255)).data, (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
    // A short read cuts the data but leaves the length byte at the full 18, so a caller can read
    // the header first and learn how much to ask for.
    EXPECT_EQ(handle(board, getString(1, 4)).data, (std::vector<uint8_t>{18, 3, 'Q', 0}));

    // Raw bytes go out as set, cut at the length byte and at what exists.
    board::testing::setDescriptor(board, 1, {10, 3, 'A', 0, 'B', 0, 'C', 0, 'D', 0, 'x', 'y'});
    EXPECT_EQ(handle(board, getString(1, 255)).data,
              (std::vector<uint8_t>{10, 3, 'A', 0, 'B', 0, 'C', 0, 'D', 0}));
    // Here the length byte claims more than is stored: 255 asked for, 255 claimed, 4 present, so 4
    // go out.
    board::testing::setDescriptor(board, 1, {255, 3, 'A', 0});
    EXPECT_EQ(handle(board, getString(1, 255)).data, (std::vector<uint8_t>{255, 3, 'A', 0}));
    // A length byte of zero leaves nothing to send, which counts as a successful empty answer and
    // not as a refusal.
    board::testing::setDescriptor(board, 1, {0, 3, 'A', 0});
    ezusb::Answer zero = handle(board, getString(1, 4));
    EXPECT_TRUE(zero.ok);
    EXPECT_TRUE(zero.data.empty());
    // An index outside the usual 0 to 2 is served as soon as a descriptor is stored under it.
    board::testing::setDescriptor(board, 7, {4, 3, 'Z', 0});
    EXPECT_EQ(handle(board, getString(7, 255)).data, (std::vector<uint8_t>{4, 3, 'Z', 0}));

    // Once removed, an index is refused just like one that had no descriptor to begin with.
    board::testing::removeDescriptor(board, 2);
    EXPECT_EQ(handle(board, getString(2, 4)).error, ezusb::kErrorInvalidParameter);
}

TEST(VirtualBoardAnswers, ConfiguredStrings) {
    BoardConfig config;
    // U+0141 does not fit in one byte, so it shows the byte order: 0x41, then 0x01. Two units make
    // 2 + 4 = 6 bytes.
    config.vendor = u"V\u0141";
    // An empty string still has a descriptor, the bare two-byte header, so asking for it succeeds.
    config.product = u"";
    // Language IDs are laid out like characters, two bytes each with the low byte first: 2 + 2 * 2
    // = 6.
    config.languages = {0x0409, 0x0412};
    VirtualBoard board(config);
    EXPECT_EQ(handle(board, getString(1, 255)).data,
              (std::vector<uint8_t>{6, 3, 'V', 0, 0x41, 0x01}));
    EXPECT_EQ(handle(board, getString(2, 255)).data, (std::vector<uint8_t>{2, 3}));
    EXPECT_EQ(handle(board, getString(0, 255)).data,
              (std::vector<uint8_t>{6, 3, 0x09, 0x04, 0x12, 0x04}));
}

TEST(VirtualBoardAnswers, StringDescriptorFitsItsLengthByte) {
    // 200 units would need 402 bytes, more than a length byte can state. The text is cut to 126
    // whole units, 2 + 252 = 254, since 255 would split a unit.
    auto bytes = VirtualBoard::stringDescriptor(std::u16string(200, u'x'));
    EXPECT_EQ(bytes.size(), 254u);
    EXPECT_EQ(bytes[0], 254);
    EXPECT_EQ(bytes[1], 3);
}

TEST(VirtualBoardWiring, LoopbackFollowsOutputAndEnable) {
    VirtualBoard board;
    EXPECT_EQ(board.wiring(), Wiring::Loopback);
    board.setInputs(0xFFFF);  // ignored while looped back
    // Looped back, the inputs show the output bits whose enable bit is set: 0x1234 & 0x00FF =
    // 0x0034.
    handle(board, bulkWrite(0x1234, 0x00FF));
    EXPECT_EQ(board.output(), 0x1234);
    EXPECT_EQ(board.outputEnable(), 0x00FF);
    EXPECT_EQ(board.input(), 0x0034);
    EXPECT_EQ(qmwire::getWord(&handle(board, bulkRead()).data[16]), 0x0034);
}

TEST(VirtualBoardWiring, ManualInputsStandApart) {
    VirtualBoard board;
    handle(board, bulkWrite(0x1234, 0xFFFF));
    // Switching to manual drops the looped-back 0x1234 from view; with no inputs set yet, the pins
    // read zero.
    board.setWiring(Wiring::Manual);
    EXPECT_EQ(board.input(), 0x0000);
    board.setInputs(0x8001);
    EXPECT_EQ(qmwire::getWord(&handle(board, bulkRead()).data[16]), 0x8001);
    // A write with all outputs enabled must not disturb inputs that were set by hand.
    handle(board, bulkWrite(0xFFFF, 0xFFFF));
    EXPECT_EQ(board.input(), 0x8001);

    // Back in loopback, the last write counts again: 0xFFFF & 0xFFFF, with the manual 0x8001 out
    // of the picture.
    board.setWiring(Wiring::Loopback);
    EXPECT_EQ(board.input(), 0xFFFF);
}

TEST(VirtualBoardWiring, InputSourceRunsOncePerRead) {
    BoardConfig config;
    config.wiring = Wiring::Manual;
    VirtualBoard board(config);
    board.setInputs(0x0F0F);
    int calls = 0;
    // The source returns a new number on each call, so the value in a packet tells which call
    // produced it: 0x101 from the first, 0x102 from the second.
    board::testing::setInputSource(board, [&] {
        // Runs unlocked: the board's accessors are usable from here.
        EXPECT_EQ(board.wiring(), Wiring::Manual);
        return static_cast<uint16_t>(0x100 + ++calls);
    });
    EXPECT_EQ(qmwire::getWord(&handle(board, bulkRead()).data[16]), 0x101);
    EXPECT_EQ(qmwire::getWord(&handle(board, bulkRead()).data[16]), 0x102);
    // Asking the board for its input gives the value of the last read without running the source
    // again; otherwise it would be 0x103.
    EXPECT_EQ(board.input(), 0x102);
    // A write, a string request and a read refused for its pipe must all leave the source alone.
    handle(board, bulkWrite(1, 1));
    handle(board, getString(1, 4));
    handle(board, bulkRead(64, 2));
    EXPECT_EQ(calls, 2);

    // In loopback the source is not consulted. The read gives 1 & 1 = 1 from the write above, and
    // the call count stays at 2.
    board.setWiring(Wiring::Loopback);
    EXPECT_EQ(qmwire::getWord(&handle(board, bulkRead()).data[16]), 1);
    EXPECT_EQ(calls, 2);

    board.setWiring(Wiring::Manual);
    // With the source gone, reads fall back to the value given to setInputs, which the source's
    // own values did not overwrite.
    board::testing::setInputSource(board, nullptr);
    EXPECT_EQ(qmwire::getWord(&handle(board, bulkRead()).data[16]), 0x0F0F);
}

TEST(VirtualBoardAnswers, BoardIdIsByteZero) {
    VirtualBoard board;
    board.setId(0x42);
    EXPECT_EQ(board.id(), 0x42);
    EXPECT_EQ(handle(board, bulkRead()).data[0], 0x42);
}

TEST(VirtualBoardLog, RecordsEveryRequestInOrder) {
    VirtualBoard board;
    auto before = steady_clock::now();
    handle(board, bulkWrite(0x0102, 0x0304));
    handle(board, bulkRead(64));
    // Pipe 3 is not the command pipe, so this valid packet is refused; it must appear in the log
    // but not among the command packets.
    handle(board, bulkWrite(commandPacket(9, 9), 3));
    handle(board, getString(2, 4));
    auto log = board.log();
    ASSERT_EQ(log.size(), 4u);

    EXPECT_EQ(log[0].pipe, 0u);
    EXPECT_EQ(log[0].bytes, commandPacket(0x0102, 0x0304));
    EXPECT_TRUE(log[0].ok);
    EXPECT_EQ(log[1].pipe, 1u);
    EXPECT_EQ(log[1].outLen, 64u);
    ASSERT_EQ(log[1].bytes.size(), 64u);
    // For a read, the logged bytes are the data sent back. Byte 32 is the low half of the output
    // 0x0102 written just before, so the read saw that write.
    EXPECT_EQ(log[1].bytes[32], 0x02);
    EXPECT_EQ(log[2].pipe, 3u);
    EXPECT_FALSE(log[2].ok);
    EXPECT_EQ(log[2].error, 87u);
    EXPECT_EQ(log[2].bytes, commandPacket(9, 9));  // what arrived, though refused
    EXPECT_EQ(log[3].bytes, (std::vector<uint8_t>{26, 3, 'Q', 0}));
    EXPECT_GE(log[0].time, before);
    for (size_t i = 1; i < log.size(); ++i) {
        EXPECT_GE(log[i].time, log[i - 1].time);
    }

    // Only the packets the board took on its command pipe.
    EXPECT_EQ(board.commandPackets(),
              (std::vector<std::vector<uint8_t>>{commandPacket(0x0102, 0x0304)}));
    board.clearLog();
    EXPECT_TRUE(board.log().empty());
    EXPECT_TRUE(board.commandPackets().empty());
}

// The largest request the protocol allows: 4 KB of input and of data.
ezusb::Request largestWrite() {
    // The board refuses this, as it takes 64-byte writes only, but the record still has to store
    // both blocks. The input is the pipe record padded with zeros to full length.
    ezusb::Request request = bulkWrite(std::vector<uint8_t>(ezusb::kMaxLength, 0xA5));
    request.input.resize(ezusb::kMaxLength);
    return request;
}

TEST(VirtualBoardLog, KeepsTheLatestRequestsWithinItsByteBound) {
    struct Case {
        const char* name;
        ezusb::Request request;
        size_t count;
        size_t bytes;  // returned or received per request
    };
    // The two extremes of entry size: many tiny entries, and few that hold 4096 bytes of input
    // plus 4096 of data. Both runs must send enough to overflow the record.
    for (const Case& c :
         {Case{"small", bulkRead(1), 100000, 1}, Case{"largest", largestWrite(), 2000, 4096}}) {
        SCOPED_TRACE(c.name);
        VirtualBoard board;
        handle(board, bulkWrite(0xAAAA, 0));  // the oldest, gone first
        for (size_t i = 0; i < c.count; ++i) handle(board, c.request);
        const auto log = board.log();
        ASSERT_FALSE(log.empty());
        size_t bytes = 0;
        for (const LoggedRequest& r : log) bytes += board::RequestRecord::entrySize(r);
        EXPECT_LE(bytes, board::RequestRecord::kBytes);
        // Only as many went as had to.
        EXPECT_GT(bytes + board::RequestRecord::entrySize(log.back()),
                  board::RequestRecord::kBytes);
        EXPECT_EQ(log.front().code, c.request.code);
        EXPECT_EQ(log.back().input, c.request.input);
        EXPECT_EQ(log.back().bytes.size(), c.bytes);
    }
}

// Entries of every size, wrapping round the record many times, come back
// whole and in order.
TEST(VirtualBoardLog, KeepsEveryEntryWholeAcrossManyLaps) {
    VirtualBoard board;
    const size_t count = 60000;
    for (size_t i = 0; i < count; ++i) {
        // Answers run from 0 to 64 bytes and inputs from 4 to 100. As 65 and 97 share no factor, a
        // pair of sizes comes round again only after 6305 requests.
        ezusb::Request request = bulkRead(static_cast<uint32_t>(i % 65));
        // The padding is the low byte of the request number, 44 for request 300, so a misplaced
        // entry shows in its content as well as its size.
        request.input.resize(4 + i % 97, static_cast<uint8_t>(i));
        handle(board, request);
    }
    const auto log = board.log();
    ASSERT_GT(log.size(), 1000u);
    ASSERT_LT(log.size(), count);
    for (size_t k = 0; k < log.size(); ++k) {
        // The survivors are the last ones sent. If 50000 of the 60000 remained, entry 0 would be
        // request 10000.
        const size_t i = count - log.size() + k;
        SCOPED_TRACE(i);
        ASSERT_EQ(log[k].outLen, i % 65);
        ASSERT_EQ(log[k].bytes.size(), std::min<size_t>(i % 65, 64));
        ASSERT_EQ(log[k].input.size(), 4 + i % 97);
        // When i is a multiple of 97 the input is the bare four-byte record with no padding, so
        // its last byte says nothing about i.
        if (i % 97 != 0) {
            ASSERT_EQ(log[k].input.back(), static_cast<uint8_t>(i));
        }
    }
    // Clearing after many laps must leave the record usable: the next request is the only entry
    // and reads back correctly.
    board.clearLog();
    EXPECT_TRUE(board.log().empty());
    handle(board, bulkRead(3));
    ASSERT_EQ(board.log().size(), 1u);
    EXPECT_EQ(board.log()[0].outLen, 3u);
}

TEST(VirtualBoardLog, ABoardWithoutRecordKeepsNone) {
    BoardConfig config;
    // Turning the record off affects the logging alone; requests are still checked, answered and
    // carried out.
    config.record = false;
    VirtualBoard board(config);
    EXPECT_TRUE(handle(board, bulkWrite(0x0001, 0x0003)).ok);
    EXPECT_TRUE(handle(board, largestWrite()).error == ezusb::kErrorInvalidParameter);
    EXPECT_TRUE(board.log().empty());
    EXPECT_TRUE(board.commandPackets().empty());
    EXPECT_EQ(board.output(), 0x0001);  // served all the same
}

// A reader that takes the record while requests come in (qmusb-sim's
// "log" with "clear") gets every request exactly once.
TEST(VirtualBoardLog, TakingTheRecordLosesNoRequestThatArrivesMeanwhile) {
    VirtualBoard board;
    constexpr size_t kRequests = 20000;
    std::atomic<bool> done{false};
    std::thread serving([&] {
        const ezusb::Request request = bulkRead();
        ezusb::Answer answer;
        answer.ok = true;
        // Calls record directly, as only the record's own locking matters here and no firmware
        // answer is needed.
        for (size_t i = 0; i < kRequests; ++i) board.record(request, answer, steady_clock::now());
        done = true;
    });
    size_t taken = 0;
    while (!done) taken += board.takeLog().size();
    serving.join();
    // The loop can end with entries added after its last take. This take comes after the join,
    // when nothing more can arrive, and collects them.
    taken += board.takeLog().size();
    // A smaller sum would mean entries lost between copying and clearing; a larger one, entries
    // handed out twice.
    EXPECT_EQ(taken, kRequests);
    EXPECT_TRUE(board.log().empty());
}

// The servers' one fail-safe, over the firmware as over any board device.
TEST(VirtualBoardOutputs, TheFailSafeClearsEnabledOutputsOnly) {
    VirtualBoard board;
    EXPECT_EQ(serving::disableOutputs(board), "");
    // An output word with no enable bit set drives nothing, so the fail-safe reports an empty
    // string and leaves the word as it was.
    handle(board, bulkWrite(0x1234, 0));
    EXPECT_EQ(serving::disableOutputs(board), "");
    EXPECT_EQ(board.output(), 0x1234);  // nothing driven: left alone
    handle(board, bulkWrite(0x1234, 0x0F00));
    EXPECT_EQ(serving::disableOutputs(board), "last client gone, outputs disabled");
    EXPECT_EQ(board.outputEnable(), 0);
    EXPECT_EQ(board.output(), 0);
    // The two packets are the writes made by this test. The fail-safe changes the board without
    // going through a request, so it adds none.
    EXPECT_EQ(board.commandPackets().size(), 2u);  // not a request
}
