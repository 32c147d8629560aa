// The driver's requests carried out on an emulated USB board: transfers on
// the pipes with the caller's length, string descriptors cut to the caller's
// buffer, and failures answered with Win32 errors while serving goes on.
#include "board_requests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "emulated_board.h"
#include "ezusb/client.h"
#include "ezusb/ioctl.h"
#include "ezusb/protocol.h"
#include "packets/quillmar_packets.h"
#include "usb_fixture.h"

namespace usbd_test {
namespace {

using namespace std::chrono_literals;

ezusb::Request readRequest(uint32_t pipe, uint32_t length = 64) {
    return pipeRequest(EZUSB_IOCTL_BULK_READ, pipe, length);
}

ezusb::Request writeRequest(uint32_t pipe, std::vector<uint8_t> bytes) {
    // The length is taken from `bytes` before the vector is moved into the request; after the move
    // it would be lost.
    ezusb::Request request =
        pipeRequest(EZUSB_IOCTL_BULK_WRITE, pipe, static_cast<uint32_t>(bytes.size()));
    request.data = std::move(bytes);
    return request;
}

// Input record: string index, a zero byte, then the language low byte first. Index 1 in language
// 0x001B gives {1, 0, 0x1B, 0}.
ezusb::Request stringRequest(uint8_t index, uint16_t language, uint32_t length) {
    ezusb::Request request;
    request.code = EZUSB_IOCTL_GET_STRING_DESCRIPTOR;
    request.input = {index, 0, static_cast<uint8_t>(language), static_cast<uint8_t>(language >> 8)};
    request.outLen = length;
    return request;
}

std::vector<uint8_t> commandPacket(uint16_t output, uint16_t enable) {
    std::vector<uint8_t> packet(qmwire::kPacketSize, 0);
    qmwire::putWord(&packet[qmwire::command::kOutput], output);
    qmwire::putWord(&packet[qmwire::command::kOutputEnable], enable);
    return packet;
}

// A BoardRequests driven directly, with no socket or server in between: ask() hands it a request,
// and the emulated board behind it records what reached the bus. The board is plugged in with id
// 0x5A and inputs 0x1234, the values the reads below look for.
class BoardRequestsTest : public UsbFixture {
  protected:
    void SetUp() override {
        UsbFixture::SetUp();
        EmulatedConfig config;
        config.firmware.id = 0x5A;
        config.firmware.wiring = board::Wiring::Manual;
        board_ = &bed.plug(config);
        board_->firmware().setInputs(0x1234);
        ASSERT_NO_FATAL_FAILURE(openOrFail(*board_));
        requests_ = std::make_unique<usbd::BoardRequests>(*usb, "EzUsb-3", &log_);
    }
    void TearDown() override {
        // requests_ works on the device that the base fixture opened, so it goes before the base
        // tears that down.
        requests_.reset();
        UsbFixture::TearDown();
    }

    ezusb::Answer ask(const ezusb::Request& request) {
        return ezusb::answerRequest(*requests_, request);
    }

    // A read on the status pipe answers again: the bridge kept serving.
    void expectServing() {
        const ezusb::Answer answer = ask(readRequest(1));
        ASSERT_TRUE(answer.ok) << "error " << answer.error;
        ASSERT_EQ(answer.data.size(), qmwire::kPacketSize);
        EXPECT_EQ(answer.data[qmwire::status::kId], 0x5A);
    }

    EmulatedBoard* board_ = nullptr;
    std::vector<std::string> lines_;
    // requests_ holds a pointer to this log, and the log writes to lines_; declared in this order,
    // each outlives what uses it.
    serving::Log log_{[this](const std::string& line) { lines_.push_back(line); }};
    std::unique_ptr<usbd::BoardRequests> requests_;
};

TEST_F(BoardRequestsTest, ReadsTheStatusPacketOnPipeOne) {
    const ezusb::Answer answer = ask(readRequest(1));
    ASSERT_TRUE(answer.ok) << answer.error;
    ASSERT_EQ(answer.data.size(), qmwire::kPacketSize);
    EXPECT_EQ(answer.data[qmwire::status::kId], 0x5A);
    EXPECT_EQ(qmwire::getWord(&answer.data[qmwire::status::kInput]), 0x1234);
    const std::vector<UrbRecord> transfers = board_->transfers();
    // One request makes exactly one transfer, and SetUp itself leaves none in the record, which
    // the counts in the tests below rely on.
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].endpoint, kStatusEndpoint);
    EXPECT_EQ(transfers[0].length, 64);
}

TEST_F(BoardRequestsTest, WritesTheCommandPacketOnPipeZero) {
    const std::vector<uint8_t> packet = commandPacket(0xA5C3, 0xFFFF);
    const ezusb::Answer answer = ask(writeRequest(0, packet));
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.bytes, 64u);
    EXPECT_EQ(board_->firmware().commandPackets(), std::vector<std::vector<uint8_t>>{packet});
    EXPECT_EQ(board_->firmware().output(), 0xA5C3);
}

// A length below the packet size goes to the bus as it stands: 16 asked means a 16-byte transfer,
// not a 64-byte one cut afterwards, and ten bytes written are not padded to 64.
TEST_F(BoardRequestsTest, TransfersTakeTheCallersLength) {
    const ezusb::Answer read = ask(readRequest(1, 16));
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.data.size(), 16u);
    const ezusb::Answer write = ask(writeRequest(0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    ASSERT_TRUE(write.ok) << write.error;
    EXPECT_EQ(write.bytes, 10u);

    const std::vector<UrbRecord> transfers = board_->transfers();
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[0].length, 16);
    EXPECT_EQ(transfers[1].endpoint, kCommandEndpoint);
    EXPECT_EQ(transfers[1].bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(BoardRequestsTest, StringDescriptorIsCutToTheCallersBuffer) {
    // Eight UTF-16 letters behind two header bytes make 18 bytes, so lengths 4, 1 and 0 cut the
    // descriptor, while 255 and 4096 return all 18 with no padding.
    const std::vector<uint8_t> vendor = board::VirtualBoard::stringDescriptor(u"Quillmar");
    struct Case {
        uint32_t length;
        size_t expected;
    };
    for (const Case& c : {Case{4, 4}, Case{1, 1}, Case{0, 0}, Case{255, vendor.size()},
                          Case{4096, vendor.size()}}) {
        SCOPED_TRACE("caller's length " + std::to_string(c.length));
        const ezusb::Answer answer = ask(stringRequest(1, 0x001B, c.length));
        ASSERT_TRUE(answer.ok) << answer.error;
        EXPECT_EQ(answer.data, std::vector<uint8_t>(vendor.begin(), vendor.begin() + c.expected));
    }
    // Each asked the board for the whole descriptor: string 1 in language 0x001B.
    const std::vector<UrbRecord> controls = board_->controls();
    ASSERT_FALSE(controls.empty());
    // The setup packet, words low byte first: device to host, GET_DESCRIPTOR (6), value 0x0301 for
    // string 1, language 0x001B, length 255. The last control belongs to the 4096 case, so a
    // larger buffer does not raise the length asked of the board.
    EXPECT_EQ(controls.back().bytes, (std::vector<uint8_t>{0x80, 6, 1, 3, 0x1B, 0, 255, 0}));
}

TEST_F(BoardRequestsTest, LanguageListIsStringZero) {
    const ezusb::Answer answer = ask(stringRequest(0, 0x001B, 255));
    ASSERT_TRUE(answer.ok) << answer.error;
    // Length 4, type 3 for a string, then language 0x0409 low byte first. The list comes back
    // although the request named 0x001B, which is not in it.
    EXPECT_EQ(answer.data, (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
}

// One request that must fail. `fault` is applied to the board before the request, and reachesBoard
// separates requests turned down without the board from those that fail on it.
struct FailureCase {
    const char* name;
    std::function<void(EmulatedBoard&)> fault;  // may be null
    ezusb::Request request;
    uint32_t error;
    bool reachesBoard;  // whether a transfer goes out at all
};

// GoogleTest finds this by argument type and prints the case's name in failures; without it the
// struct would show as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

ezusb::Request withInput(ezusb::Request request, std::vector<uint8_t> input) {
    request.input = std::move(input);
    return request;
}

class BoardRequestsFail : public BoardRequestsTest,
                          public testing::WithParamInterface<FailureCase> {};

TEST_P(BoardRequestsFail, WithAWin32ErrorAndServingGoesOn) {
    const FailureCase& c = GetParam();
    if (c.fault) c.fault(*board_);
    // Counted after the fault and before the request, so the difference is this request's own
    // traffic. String requests go out as control transfers, hence both lists.
    const size_t before = board_->transfers().size() + board_->controls().size();
    const ezusb::Answer answer = ask(c.request);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, c.error);
    EXPECT_TRUE(answer.data.empty());
    const size_t after = board_->transfers().size() + board_->controls().size();
    EXPECT_EQ(after > before, c.reachesBoard);
    expectServing();
}

// Error 87 is an invalid parameter, 31 a general failure and 1 an invalid function. The interface
// has pipes 0 (out) and 1 (in), so pipe 2 is the first beyond it. The short records hold 3 and 2
// of the 4 bytes needed. The unknown code comes with empty input and must still get 1, so the code
// has to be judged before the record. String 9 goes out to the board, since only the board knows
// which strings it has.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoardRequestsFail,
    testing::Values(
        FailureCase{"PipeBeyondTheInterface", nullptr, readRequest(2), 87, false},
        FailureCase{"HugePipeNumber", nullptr, readRequest(0xFFFFFFFF), 87, false},
        FailureCase{"ReadOnTheOutPipe", nullptr, readRequest(0), 87, false},
        FailureCase{"WriteOnTheInPipe", nullptr, writeRequest(1, commandPacket(1, 1)), 87, false},
        FailureCase{"ShortPipeRecord", nullptr, withInput(readRequest(1), {1, 0, 0}), 87, false},
        FailureCase{"ShortStringRecord", nullptr, withInput(stringRequest(1, 0x1B, 4), {1, 0}), 87,
                    false},
        FailureCase{"StringTheBoardLacks", nullptr, stringRequest(9, 0x1B, 255), 87, true},
        FailureCase{"UnknownRequest", nullptr, withInput(pipeRequest(0x222000, 1, 64), {}), 1,
                    false},
        FailureCase{"ReadStalls", [](EmulatedBoard& b) { b.stall(kStatusEndpoint); },
                    readRequest(1), 31, true},
        FailureCase{"WriteStalls", [](EmulatedBoard& b) { b.stall(kCommandEndpoint); },
                    writeRequest(0, commandPacket(2, 2)), 31, true}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(BoardRequestsTest, StalledEndpointIsClearedForTheNextRequest) {
    board_->stall(kStatusEndpoint);
    EXPECT_EQ(ask(readRequest(1)).error, 31u);
    // One stall, one clear: without it the endpoint would stay halted and the next read would fail
    // too.
    EXPECT_EQ(board_->counts().clearHalts, 1);
    expectServing();
}

TEST_F(BoardRequestsTest, SilentBoardTimesOutAfterOneSecond) {
    board_->setSilent(true);
    for (const ezusb::Request& request : {readRequest(1), writeRequest(0, commandPacket(3, 3))}) {
        const auto start = std::chrono::steady_clock::now();
        const ezusb::Answer answer = ask(request);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error, ezusb::kErrorSemTimeout);
        // The lower limit sits just under the one-second time-out to allow for timer rounding; the
        // upper one leaves room for a busy machine and only catches a request that hangs.
        EXPECT_GE(waited, 990ms);
        EXPECT_LT(waited, 10s);
    }
    board_->setSilent(false);
    expectServing();
}

TEST_F(BoardRequestsTest, BoardThatWentAwayAnswersDeviceNotConnected) {
    board_->disconnect();
    // The string request goes out as a control transfer, so the list covers that path as well as
    // both pipes.
    for (const ezusb::Request& request :
         {readRequest(1), writeRequest(0, commandPacket(4, 4)), stringRequest(1, 0x1B, 4)}) {
        const ezusb::Answer answer = ask(request);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error, ezusb::kErrorDeviceNotConnected);
    }
}

TEST_F(BoardRequestsTest, TransferInFlightWhenTheBoardGoesEndsAtOnce) {
    board_->setSilent(true);
    // The delay lets the read get under way first, so the disconnect meets a transfer in flight
    // rather than a board already gone.
    std::thread unplug([this] {
        std::this_thread::sleep_for(200ms);
        board_->disconnect();
    });
    const auto start = std::chrono::steady_clock::now();
    const ezusb::Answer answer = ask(readRequest(1));
    const auto waited = std::chrono::steady_clock::now() - start;
    unplug.join();
    EXPECT_EQ(answer.error, ezusb::kErrorDeviceNotConnected);
    EXPECT_LT(waited, 900ms);  // not the transfer's time-out
}

// The bridge's loop handles libusb events while server threads transfer, so
// any thread may complete another's transfer: each must still get its own
// answer, and no transfer may be freed while another thread finishes it.
TEST_F(BoardRequestsTest, TransfersOnSeveralThreadsWhileTheLoopHandlesEvents) {
    std::atomic<bool> stop{false};
    std::thread loop([this, &stop] {
        while (!stop) {
            // A zero time-out makes each call return without waiting, so this thread keeps
            // competing with the servers for the event handling.
            timeval zero{0, 0};
            libusb_handle_events_timeout_completed(context, &zero, nullptr);
        }
    });
    const std::vector<uint8_t> vendor = board::VirtualBoard::stringDescriptor(u"Quillmar");
    std::atomic<int> wrong{0};
    std::vector<std::thread> servers;
    // Each thread makes 50 status reads, 50 command writes and 50 string requests. Strings go as
    // control transfers, so 4 threads times 100 pipe transfers gives the 400 expected at the end;
    // more would mean a repeat, fewer a loss.
    for (int t = 0; t < 4; ++t) {
        servers.emplace_back([this, t, &vendor, &wrong] {
            for (int i = 0; i < 150; ++i) {
                bool right = false;
                if (i % 3 == 0) {
                    const ezusb::Answer answer = ask(readRequest(1));
                    right = answer.ok && answer.data.size() == qmwire::kPacketSize &&
                            answer.data[qmwire::status::kId] == 0x5A;
                } else if (i % 3 == 1) {
                    const ezusb::Answer answer =
                        ask(writeRequest(0, commandPacket(static_cast<uint16_t>(t), 0xFFFF)));
                    right = answer.ok && answer.bytes == qmwire::kPacketSize;
                } else {
                    const ezusb::Answer answer = ask(stringRequest(1, 0x001B, 255));
                    right = answer.ok && answer.data == vendor;
                }
                if (!right) ++wrong;
            }
        });
    }
    for (std::thread& server : servers) server.join();
    // Stopped only after the servers are done, so the loop handles events for as long as they
    // transfer.
    stop = true;
    loop.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(board_->transfers().size(), 4u * 100u);
}

TEST_F(BoardRequestsTest, LogsOneLinePerRequestWithItsOutcome) {
    ask(readRequest(1));
    ask(writeRequest(0, commandPacket(0xA5C3, 0xFFFF)));
    ask(readRequest(7));
    ask(stringRequest(2, 0x1B, 4));
    ask(writeRequest(1, commandPacket(0, 0)));

    // Requests turned down before reaching the board are logged too, so five requests give five
    // lines.
    ASSERT_EQ(lines_.size(), 5u);
    for (const std::string& line : lines_) EXPECT_EQ(line.rfind("EzUsb-3: ", 0), 0u) << line;
    EXPECT_NE(lines_[0].find("read pipe 1 (endpoint 0x86), 64 bytes asked: 64 bytes 5a 00"),
              std::string::npos)
        << lines_[0];
    EXPECT_NE(lines_[1].find("write pipe 0 (endpoint 0x02), 64 bytes 00"), std::string::npos)
        << lines_[1];
    // Output 0xA5C3 appears low byte first, as it stands in the packet.
    EXPECT_NE(lines_[1].find("c3 a5"), std::string::npos) << lines_[1];
    EXPECT_NE(lines_[1].find("ok, 64 sent"), std::string::npos) << lines_[1];
    EXPECT_NE(lines_[2].find("read pipe 7 (the interface has 2): failed, error 87 (invalid "
                             "parameter)"),
              std::string::npos)
        << lines_[2];
    EXPECT_NE(lines_[3].find("string 2 language 0x001B, 4 bytes asked: 4 bytes"), std::string::npos)
        << lines_[3];
    EXPECT_NE(lines_[4].find("write pipe 1 (endpoint 0x86) is IN: failed, error 87"),
              std::string::npos)
        << lines_[4];
}

}  // namespace
}  // namespace usbd_test
