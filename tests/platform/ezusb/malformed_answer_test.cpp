// What the client makes of answers a correct device never sends.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstring>
#include <ostream>

#include "ezusb/client.h"
#include "ezusb/ioctl.h"
#include "ezusb/protocol.h"
#include "support/answer_limit.h"
#include "support/results.h"
#include "support/scripted_server.h"

using ezusb_test::AnswerLimit;
using ezusb_test::kFailedBefore;
using ezusb_test::kMalformed;
using ezusb_test::kStray;
using ezusb_test::kTimedOut;
using ezusb_test::response;
using ezusb_test::ScriptedServer;

namespace {

constexpr uint32_t kMagic = ezusb::kMagic;

// The reply holds the raw bytes sent for the first request, and the error is the exact result the
// client must report for them.
struct BadAnswer {
    const char* name;
    std::vector<uint8_t> reply;
    ezusb::Result error;
};

void PrintTo(const BadAnswer& c, std::ostream* os) {
    *os << c.name;
}

class MalformedAnswer : public ::testing::TestWithParam<BadAnswer> {};

// The request fails, the buffer stays as it was, and the stream is never
// trusted again, even when the device's next answer is a good one.
TEST_P(MalformedAnswer, FailsAndTheConnectionStaysFailed) {
    const BadAnswer& c = GetParam();
    // HeaderCutShort can end only by running out of time, because the server keeps its connection
    // open. The limit set here bounds that wait.
    const AnswerLimit limit(300);
    // The second reply is well formed and full of 7s. If the client went on using the stream, the
    // second request would succeed and the buffer would show it.
    ScriptedServer server(0, {c.reply, response(kMagic, 1, 0, 64, std::vector<uint8_t>(64, 7))},
                          /*closeAfterReplies=*/false);
    ezusb::Result error;
    auto connection = ezusb::Connection::open(0, &error);
    ASSERT_NE(connection, nullptr);
    // None of the replies holds the byte 0xAA, so even a partial write into the buffer is visible.
    std::vector<uint8_t> buffer(64, 0xAA);
    // The count starts at 5 so that the 0 expected later proves that the failing call cleared it.
    uint32_t pipe = 1, returned = 5;
    EXPECT_FALSE((error = connection->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer.data(), 64,
                                               &returned))
                     .ok());
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xAA));
    EXPECT_FALSE((error = connection->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer.data(), 64,
                                               &returned))
                     .ok());
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xAA));
}

// The same answers taken in steps, as a caller that waits on many
// connections takes them: send, receive what has come, expire once the
// answer limit has passed.
ezusb::Result inSteps(ezusb::Connection& connection, std::vector<uint8_t>* buffer,
                      uint32_t* returned) {
    // This helper takes one read of 64 bytes from pipe 1 through send, receive and, on silence,
    // expire. The buffer must hold at least the 64 bytes announced to send.
    const uint32_t pipe = 1;
    ezusb::Result result = connection.send(EZUSB_IOCTL_BULK_READ, &pipe, 4, 64);
    // When send fails there is no answer to wait for, so its result is final.
    if (!result.ok()) return result;
    // Receive runs before the first poll and again each time poll returns anything but 0. An
    // answer that arrives in pieces therefore takes several rounds, with progress telling whether
    // it is complete.
    for (;;) {
        ezusb::Connection::Progress progress;
        result = connection.receive(buffer->data(), returned, &progress);
        if (!result.ok() || progress == ezusb::Connection::Progress::done) return result;
        pollfd ready{connection.fd(), POLLIN, 0};
        // Zero from poll means 300 ms without anything to read. Each round starts a new wait, so
        // this bounds the silence between pieces and not the whole answer. Expire then ends the
        // request, and its result is what HeaderCutShort is compared with.
        if (poll(&ready, 1, 300) == 0) return connection.expire();
    }
}

TEST_P(MalformedAnswer, FailsInStepsTooAndTheConnectionStaysFailed) {
    const BadAnswer& c = GetParam();
    ScriptedServer server(0, {c.reply, response(kMagic, 1, 0, 64, std::vector<uint8_t>(64, 7))},
                          /*closeAfterReplies=*/false);
    ezusb::Result error;
    auto connection = ezusb::Connection::open(0, &error);
    ASSERT_NE(connection, nullptr);
    std::vector<uint8_t> buffer(64, 0xAA);
    uint32_t returned = 5;
    // No answer limit is set in this test: the caller does the waiting here, through the poll in
    // inSteps.
    EXPECT_EQ(inSteps(*connection, &buffer, &returned), c.error);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xAA));
    // A good reply is scripted for this request as well, yet the first failure must decide the
    // result.
    EXPECT_EQ(inSteps(*connection, &buffer, &returned), kFailedBefore);
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xAA));
}

TEST(AnswerInSteps, AGoodAnswerAndAFailedRequestAreTakenAsTransactTakesThem) {
    // The script holds a full answer of 7s, a failure with error 31 and no data, and a full answer
    // of 9s. The different fills show which reply each request received.
    ScriptedServer server(
        0, {response(kMagic, 1, 0, 64, std::vector<uint8_t>(64, 7)), response(kMagic, 0, 31, 0),
            response(kMagic, 1, 0, 64, std::vector<uint8_t>(64, 9))});
    ezusb::Result error;
    auto connection = ezusb::Connection::open(0, &error);
    ASSERT_NE(connection, nullptr);
    std::vector<uint8_t> buffer(64, 0xAA);
    uint32_t returned = 0;
    EXPECT_TRUE(inSteps(*connection, &buffer, &returned).ok());
    EXPECT_EQ(returned, 64u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 7));
    // The buffer still holds the 7s of the first answer, so it is refilled to make a write by the
    // failed request visible.
    buffer.assign(64, 0xAA);
    // The device's error 31 reaches the caller as EIO.
    EXPECT_EQ(inSteps(*connection, &buffer, &returned), ezusb_test::answered(EIO));
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xAA)) << "a failure writes nothing";
    // Only that request failed: the stream is in step.
    EXPECT_TRUE(inSteps(*connection, &buffer, &returned).ok());
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 9));
    // Data going out is transact()'s to carry.
    const uint32_t pipe = 0;
    // In steps a write is turned down with EINVAL, since send takes only the length of the buffer
    // and has no pointer to the data.
    EXPECT_EQ(connection->send(EZUSB_IOCTL_BULK_WRITE, &pipe, 4, 64), ezusb_test::answered(EINVAL));
}

// The requests ask for 64 bytes, so a count of 65 is one too many, and it is refused on a failed
// answer as well. BytesBeyondTheAnswer announces 4 bytes and brings 8. HeaderCutShort stops after
// 6 bytes with nothing wrong in them yet, so it ends as a timeout and not as malformed. The names
// become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Answers, MalformedAnswer,
    ::testing::Values(BadAnswer{"WrongMagic", response(0x31555A46, 1, 0, 0), kMalformed},
                      BadAnswer{"ResultNeitherZeroNorOne", response(kMagic, 2, 0, 0), kMalformed},
                      BadAnswer{"MoreBytesThanTheBuffer",
                                response(kMagic, 1, 0, 65, std::vector<uint8_t>(65)), kMalformed},
                      BadAnswer{"MoreBytesThanTheBufferOnFailure", response(kMagic, 0, 31, 65),
                                kMalformed},
                      BadAnswer{"BytesBeyondTheAnswer",
                                response(kMagic, 1, 0, 4, std::vector<uint8_t>(8, 7)), kMalformed},
                      BadAnswer{"HeaderCutShort", {0x45, 0x5A, 0x55, 0x31, 1, 0}, kTimedOut}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MalformedAnswer, DataCutShortByACloseLeavesTheBuffer) {
    // The header promises 64 bytes, but 10 follow before the close. Those 10 must not reach the
    // caller's buffer, so data may be handed over only once it is complete.
    ScriptedServer server(0, {response(kMagic, 1, 0, 64, std::vector<uint8_t>(10, 7))},
                          /*closeAfterReplies=*/true);
    ezusb::Result error;
    auto connection = ezusb::Connection::open(0, &error);
    ASSERT_NE(connection, nullptr);
    std::vector<uint8_t> buffer(64, 0xAA);
    uint32_t pipe = 1, returned = 0;
    EXPECT_FALSE((error = connection->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer.data(), 64,
                                               &returned))
                     .ok());
    // The close has a result of its own, distinct from a timeout or a malformed answer.
    EXPECT_EQ(error, ezusb_test::kClosedMidAnswer);
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xAA));
}

// Bytes that follow an answer, before the next request: a board that sends
// one answer too many would otherwise answer every later request with the
// one before.
struct TrailingBytes {
    const char* name;
    uint32_t code;  // of the first request
    // One complete answer to the first request, with the surplus bytes joined to its end.
    std::vector<uint8_t> reply;
};

void PrintTo(const TrailingBytes& c, std::ostream* os) {
    *os << c.name;
}

// The first vector is taken by value, so the bytes are appended to a copy and the caller's vector
// is unchanged.
std::vector<uint8_t> joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class BytesAfterAnAnswer : public ::testing::TestWithParam<TrailingBytes> {};

TEST_P(BytesAfterAnAnswer, FailTheNextRequestAndTheConnectionStaysFailed) {
    const TrailingBytes& c = GetParam();
    // Filled with 2s, unlike the 1s of a first answer and the 9s of a surplus one, so a wrong
    // answer can be told by its bytes.
    const auto fresh = response(kMagic, 1, 0, 64, std::vector<uint8_t>(64, 2));
    ScriptedServer server(0, {c.reply, fresh, fresh});
    ezusb::Result error;
    auto connection = ezusb::Connection::open(0, &error);
    ASSERT_NE(connection, nullptr);
    std::vector<uint8_t> buffer(64, 0xAA);
    // The write goes to pipe 0 and the read to pipe 1; the requests after the first are reads for
    // every row.
    uint32_t pipe = c.code == EZUSB_IOCTL_BULK_WRITE ? 0 : 1, returned = 0;
    // The first request must succeed even with bytes behind its answer. These answers count the
    // full 64 bytes asked for, unlike BytesBeyondTheAnswer, where the count stops at 4 of 64.
    ASSERT_TRUE(
        (error = connection->transact(c.code, &pipe, 4, buffer.data(), 64, &returned)).ok());
    // The whole reply went out in one send, so its tail is waiting by now.
    pipe = 1;
    buffer.assign(64, 0xAA);
    returned = 5;
    EXPECT_FALSE((error = connection->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer.data(), 64,
                                               &returned))
                     .ok());
    // The request that finds the surplus bytes reports them as stray. The one after it reports
    // only that the connection had failed before, so the two results must differ.
    EXPECT_EQ(error, kStray);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xAA)) << "a stale answer was taken";
    EXPECT_FALSE((error = connection->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer.data(), 64,
                                               &returned))
                     .ok());
    EXPECT_EQ(error, kFailedBefore);
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xAA));
}

// The surplus is a whole second answer after a read, a whole one after a write, and a single byte.
// One byte is enough to put the stream out of step.
INSTANTIATE_TEST_SUITE_P(
    Answers, BytesAfterAnAnswer,
    ::testing::Values(
        TrailingBytes{"AnExtraReadAnswer", EZUSB_IOCTL_BULK_READ,
                      joined(response(kMagic, 1, 0, 64, std::vector<uint8_t>(64, 1)),
                             response(kMagic, 1, 0, 64, std::vector<uint8_t>(64, 9)))},
        TrailingBytes{"AnExtraAnswerAfterAWrite", EZUSB_IOCTL_BULK_WRITE,
                      joined(response(kMagic, 1, 0, 64),
                             response(kMagic, 1, 0, 64, std::vector<uint8_t>(64, 9)))},
        TrailingBytes{"OneStrayByte", EZUSB_IOCTL_BULK_READ,
                      joined(response(kMagic, 1, 0, 64, std::vector<uint8_t>(64, 1)), {0x45})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MalformedAnswer, AWriteAnswerCarriesNoData) {
    // For direct in, `bytes` is a count only: the next answer follows the
    // header at once, and the client must stay in step with it.
    ScriptedServer server(0, {response(kMagic, 1, 0, 64), response(kMagic, 1, 0, 3, {9, 8, 7})});
    ezusb::Result error;
    auto connection = ezusb::Connection::open(0, &error);
    ASSERT_NE(connection, nullptr);
    std::vector<uint8_t> packet(64, 0x55);
    uint32_t pipe = 0, returned = 0;
    ASSERT_TRUE((error = connection->transact(EZUSB_IOCTL_BULK_WRITE, &pipe, 4, packet.data(), 64,
                                              &returned))
                    .ok());
    EXPECT_EQ(returned, 64u);
    // The buffer is input for a write, so it must come back unchanged.
    EXPECT_EQ(packet, std::vector<uint8_t>(64, 0x55));
    pipe = 1;
    ASSERT_TRUE((error = connection->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, packet.data(), 64,
                                              &returned))
                    .ok());
    EXPECT_EQ(returned, 3u);
    // Only the three bytes announced are written. The fourth is still 0x55 from the fill, which
    // shows that the rest of the buffer was left alone.
    EXPECT_EQ(std::memcmp(packet.data(), "\x09\x08\x07\x55", 4), 0);
}

}  // namespace
