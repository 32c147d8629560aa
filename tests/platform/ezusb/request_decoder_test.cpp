// The one decoder of board requests: what reaches a board's operations, and
// what it answers itself.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ezusb/board_device.h"
#include "ezusb/ioctl.h"
#include "ezusb/protocol.h"

namespace {

// Records every call and answers as the test sets it.
class FakeBoard : public ezusb::BoardDevice {
  public:
    // The reply is handed over even when an error is set. This lets a test see whether the decoder
    // drops the data of a failed call.
    uint32_t bulkRead(uint32_t pipe, uint32_t length, std::vector<uint8_t>* bytes) override {
        calls.push_back("read pipe " + std::to_string(pipe) + " length " + std::to_string(length));
        *bytes = reply;
        return error;
    }
    // Only the size of the data is recorded, and the count reported back is set separately, so the
    // two can differ as in a partial write.
    uint32_t bulkWrite(uint32_t pipe, const std::vector<uint8_t>& bytes, uint32_t* sent) override {
        calls.push_back("write pipe " + std::to_string(pipe) + " " + std::to_string(bytes.size()) +
                        " bytes");
        *sent = sentCount;
        return error;
    }
    uint32_t stringDescriptor(uint8_t index, uint16_t language, uint32_t length,
                              std::vector<uint8_t>* bytes) override {
        calls.push_back("string " + std::to_string(index) + " language " +
                        std::to_string(language) + " length " + std::to_string(length));
        *bytes = reply;
        return error;
    }
    // The log takes refusals in the same list as the operations, so one comparison covers both
    // what was called and what was not.
    void refused(const ezusb::Request& request, uint32_t why) override {
        calls.push_back("refused " + std::to_string(request.code) + " " + std::to_string(why));
    }

    std::vector<std::string> calls;
    std::vector<uint8_t> reply = {1, 2, 3};
    uint32_t sentCount = 0;
    uint32_t error = ezusb::kErrorSuccess;
};

// Builds a request as the decoder receives it: the input record, the length of the caller's buffer
// and, for a write, the data. Reads leave the data empty.
ezusb::Request request(uint32_t code, std::vector<uint8_t> input, uint32_t outLen,
                       std::vector<uint8_t> data = {}) {
    ezusb::Request r;
    r.code = code;
    r.input = std::move(input);
    r.outLen = outLen;
    r.data = std::move(data);
    return r;
}

struct Case {
    const char* name;
    ezusb::Request request;
    // Compared as exact text with the line FakeBoard records, so the wording here must follow its
    // methods.
    std::string call;  // what the board sees
    uint32_t error;    // 0: answered by the board
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class RequestDecoder : public testing::TestWithParam<Case> {};

TEST_P(RequestDecoder, CallsTheOperationOrRefuses) {
    const Case& c = GetParam();
    FakeBoard board;
    const ezusb::Answer answer = ezusb::answerRequest(board, c.request);
    // The list must hold exactly one entry. A refused request therefore reaches refused() once and
    // none of the operations.
    EXPECT_EQ(board.calls, std::vector<std::string>{c.call});
    EXPECT_EQ(answer.ok, c.error == 0);
    EXPECT_EQ(answer.error, c.error);
    EXPECT_FALSE(answer.drop);
    // A refusal must carry no data. For accepted requests the contents are checked in the tests
    // below.
    if (c.error != 0) {
        EXPECT_TRUE(answer.data.empty());
    }
}

const uint32_t kRead = EZUSB_IOCTL_BULK_READ;
const uint32_t kWrite = EZUSB_IOCTL_BULK_WRITE;
const uint32_t kString = EZUSB_IOCTL_GET_STRING_DESCRIPTOR;

// The bytes 4, 3, 2, 1 read as 0x01020304, which is 16909060, and the fifth byte is ignored, so a
// record may be longer than needed but not shorter. The language bytes 0x09, 0x04 give 0x0409, or
// 1033. An unknown code with an empty record is refused with 1 and not 87, so the code is checked
// before the record. A write announcing 64 bytes but carrying 2 is refused before the board sees
// it.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestDecoder,
    testing::Values(
        Case{"ReadNamesPipeAndLength", request(kRead, {1, 0, 0, 0}, 64), "read pipe 1 length 64",
             0},
        Case{"PipeIsAFullLittleEndianWord", request(kRead, {4, 3, 2, 1, 9}, 7),
             "read pipe 16909060 length 7", 0},
        Case{"WriteHandsOverTheData", request(kWrite, {0, 0, 0, 0}, 3, {7, 8, 9}),
             "write pipe 0 3 bytes", 0},
        Case{"StringNamesIndexLanguageAndLength", request(kString, {2, 0, 0x09, 0x04}, 255),
             "string 2 language 1033 length 255", 0},
        Case{"UnknownCode", request(0x222000, {1, 0, 0, 0}, 64),
             "refused 2236416 " + std::to_string(ezusb::kErrorInvalidFunction),
             ezusb::kErrorInvalidFunction},
        Case{"UnknownCodeWinsOverAShortRecord", request(0x222048, {}, 0), "refused 2236488 1",
             ezusb::kErrorInvalidFunction},
        Case{"ShortReadRecord", request(kRead, {1, 0, 0}, 64),
             "refused " + std::to_string(kRead) + " 87", ezusb::kErrorInvalidParameter},
        Case{"ShortWriteRecord", request(kWrite, {}, 64, std::vector<uint8_t>(64)),
             "refused " + std::to_string(kWrite) + " 87", ezusb::kErrorInvalidParameter},
        Case{"ShortStringRecord", request(kString, {1, 0}, 64),
             "refused " + std::to_string(kString) + " 87", ezusb::kErrorInvalidParameter},
        Case{"WriteDataThatIsNotItsBuffer", request(kWrite, {0, 0, 0, 0}, 64, {1, 2}),
             "refused " + std::to_string(kWrite) + " 87", ezusb::kErrorInvalidParameter}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(RequestDecoderAnswer, CarriesWhatTheBoardReturned) {
    FakeBoard board;
    board.reply = {5, 6, 7, 8};
    ezusb::Answer read = ezusb::answerRequest(board, request(kRead, {1, 0, 0, 0}, 64));
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.data, board.reply);
    // The count follows the four bytes the board returned, not the 64 the request had room for.
    EXPECT_EQ(read.bytes, 4u);
    ezusb::Answer text = ezusb::answerRequest(board, request(kString, {1, 0, 0, 0}, 64));
    EXPECT_EQ(text.data, board.reply);

    // A write reports the count the board sent, not the data it was given.
    board.sentCount = 10;
    ezusb::Answer write =
        ezusb::answerRequest(board, request(kWrite, {0, 0, 0, 0}, 64, std::vector<uint8_t>(64)));
    EXPECT_TRUE(write.ok);
    // The request carried 64 bytes and the board reported 10 sent, so the answer must say 10.
    EXPECT_EQ(write.bytes, 10u);
    EXPECT_TRUE(write.data.empty());
}

TEST(RequestDecoderAnswer, PassesTheBoardsErrorOnWithoutData) {
    FakeBoard board;
    board.error = ezusb::kErrorDeviceNotConnected;
    // One request for each of the three operations, all well formed, so the error can come only
    // from the board.
    for (const ezusb::Request& r :
         {request(kRead, {1, 0, 0, 0}, 64), request(kString, {1, 0, 0, 0}, 64),
          request(kWrite, {0, 0, 0, 0}, 1, {1})}) {
        const ezusb::Answer answer = ezusb::answerRequest(board, r);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.error, ezusb::kErrorDeviceNotConnected);
        // FakeBoard filled in its default reply of three bytes for the read and the string along
        // with the error, so an empty answer shows that the decoder discarded them.
        EXPECT_TRUE(answer.data.empty());
    }
}

}  // namespace
