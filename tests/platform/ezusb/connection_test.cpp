// The client end against a device served by the server end: framing of each
// transfer method, what lands in the caller's buffer, and failed streams.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ostream>
#include <thread>

#include "ezusb/client.h"
#include "ezusb/device_dir.h"
#include "ezusb/ioctl.h"
#include "ezusb/protocol.h"
#include "support/answer_limit.h"
#include "support/results.h"
#include "support/test_device.h"

using ezusb_test::answered;
using ezusb_test::AnswerLimit;
using ezusb_test::failure;
using ezusb_test::kClosed;
using ezusb_test::kFailedBefore;
using ezusb_test::kTimedOut;
using ezusb_test::success;
using ezusb_test::TestDevice;

namespace {

using Clock = std::chrono::steady_clock;

// Counts upward from `first`, wrapping past 255. With 64 bytes, 0x40 gives 0x40 to 0x7F and 0x80
// gives 0x80 to 0xBF, so the device's bytes and the caller's cannot be mistaken for each other.
std::vector<uint8_t> bytes(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

// Gives null when the device cannot be opened; a caller that wants the cause passes `result`.
std::unique_ptr<ezusb::Connection> open(int number, ezusb::Result* result = nullptr) {
    return ezusb::Connection::open(number, result);
}

// One transfer method and the directions in which the caller's buffer is used. The input record
// travels to the device in every case.
struct MethodCase {
    const char* name;
    uint32_t code;
    bool dataSent;      // the caller's buffer travels to the device
    bool dataReturned;  // the device's bytes land in the caller's buffer
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MethodCase. Without it, a failing case would be printed as raw bytes.
void PrintTo(const MethodCase& c, std::ostream* os) {
    *os << c.name;
}

class Method : public ::testing::TestWithParam<MethodCase> {};

TEST_P(Method, RoundTrip) {
    const MethodCase& c = GetParam();
    // The write reports 64 bytes but returns none, while the other two codes return 64 real bytes.
    // The client must therefore take the count from the answer and not from the data.
    TestDevice device(0, [](const ezusb::Request& r) {
        return r.code == EZUSB_IOCTL_BULK_WRITE ? success({}, 64) : success(bytes(64, 0x40));
    });
    auto connection = open(0);
    ASSERT_NE(connection, nullptr);

    const std::vector<uint8_t> input = {1, 0, 0x1B, 0};
    std::vector<uint8_t> buffer = bytes(64, 0x80);
    const std::vector<uint8_t> before = buffer;
    uint32_t returned = 0;
    ezusb::Result error;
    // The result is assigned inside the assertion, a pattern used throughout, so that it can be
    // both tested on the spot and examined afterwards.
    ASSERT_TRUE(
        (error = connection->transact(c.code, input.data(), 4, buffer.data(), 64, &returned)).ok());
    EXPECT_EQ(returned, 64u);
    EXPECT_TRUE(error.ok());
    // After a write the caller's buffer must be exactly as it was; after the others it holds the
    // device's bytes from end to end.
    EXPECT_EQ(buffer, c.dataReturned ? bytes(64, 0x40) : before);

    const auto seen = device.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].code, c.code);
    EXPECT_EQ(seen[0].input, input);
    EXPECT_EQ(seen[0].outLen, 64u);
    // For methods that only return data, the buffer's old contents must not be sent: the device
    // has to see an empty data block.
    EXPECT_EQ(seen[0].data, c.dataSent ? before : std::vector<uint8_t>{});
}

INSTANTIATE_TEST_SUITE_P(
    Methods, Method,
    ::testing::Values(MethodCase{"Buffered", EZUSB_IOCTL_GET_STRING_DESCRIPTOR, false, true},
                      MethodCase{"DirectIn", EZUSB_IOCTL_BULK_WRITE, true, false},
                      MethodCase{"DirectOut", EZUSB_IOCTL_BULK_READ, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Connection, ShortTransferLeavesTheRestOfTheBuffer) {
    TestDevice device(0, [](const ezusb::Request&) { return success(bytes(10, 1)); });
    auto connection = open(0);
    ASSERT_NE(connection, nullptr);
    // The 0xAA filler makes any byte written past the ten that were returned visible.
    std::vector<uint8_t> buffer(64, 0xAA);
    uint32_t pipe = 1, returned = 0;
    ezusb::Result error;
    ASSERT_TRUE((error = connection->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer.data(), 64,
                                              &returned))
                    .ok());
    EXPECT_EQ(returned, 10u);
    std::vector<uint8_t> expected = bytes(10, 1);
    expected.resize(64, 0xAA);
    EXPECT_EQ(buffer, expected);
}

TEST(Connection, MoreThanTheBufferIsNeverDelivered) {
    // The server sends at most out_len bytes whatever the handler returns.
    TestDevice device(0, [](const ezusb::Request& r) {
        // Both answers exceed what the caller offers: 500 is reported for an 8-byte write and 64
        // bytes are returned for a 4-byte read. The counts must come out as 8 and 4.
        return r.code == EZUSB_IOCTL_BULK_WRITE ? success({}, 500) : success(bytes(64, 1));
    });
    auto connection = open(0);
    ASSERT_NE(connection, nullptr);
    // The buffer has 8 bytes but the read is told of 4, so the upper four must stay zero if
    // nothing is written beyond the stated length.
    uint8_t buffer[8] = {};
    uint32_t pipe = 1, returned = 0;
    ezusb::Result error;
    ASSERT_TRUE(
        (error = connection->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer, 4, &returned)).ok());
    EXPECT_EQ(returned, 4u);
    // The length is given explicitly because the expected bytes contain zeros, at which a string
    // comparison would stop.
    EXPECT_EQ(std::memcmp(buffer, "\x01\x02\x03\x04\0\0\0\0", 8), 0);
    ASSERT_TRUE(
        (error = connection->transact(EZUSB_IOCTL_BULK_WRITE, &pipe, 4, buffer, 8, &returned))
            .ok());
    EXPECT_EQ(returned, 8u);
}

TEST(Connection, FailureWritesNothingAndReportsTheDevicesError) {
    // Atomic because the handler runs while this thread is waiting inside transact.
    std::atomic<int> calls{0};
    TestDevice device(0, [&calls](const ezusb::Request&) {
        ++calls;
        if (calls > 2) return success(bytes(64, 0x11));
        // The first call fails with 87, which the client reports as EINVAL; the second fails with
        // 0, which must turn into EIO and not pass for success. From the third call on, the device
        // answers normally.
        ezusb::Answer answer = failure(calls == 1 ? 87 : 0);
        answer.data = bytes(64, 0x11);  // never delivered with a failure
        return answer;
    });
    auto connection = open(0);
    ASSERT_NE(connection, nullptr);
    std::vector<uint8_t> buffer(64, 0xAA);
    // Starts at 77 so that the check for 0 proves the count is reset on failure.
    uint32_t pipe = 5, returned = 77;
    ezusb::Result error;
    EXPECT_FALSE((error = connection->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer.data(), 64,
                                               &returned))
                     .ok());
    EXPECT_EQ(error, answered(EINVAL));
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xAA));
    // A failure without a reason still reads as one.
    EXPECT_FALSE((error = connection->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer.data(), 64,
                                               &returned))
                     .ok());
    EXPECT_EQ(error, answered(EIO));
    // A device's failure leaves the stream in step: the connection goes on.
    EXPECT_TRUE((error = connection->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer.data(), 64,
                                              &returned))
                    .ok());
    EXPECT_EQ(buffer, bytes(64, 0x11));
}

TEST(Connection, LateAnswerFailsAndTheConnectionStaysFailed) {
    AnswerLimit limit(200);
    TestDevice device(0, [](const ezusb::Request& r) {
        // Only requests whose first input byte is 1 are slow: 600 ms against a limit of 200 ms.
        if (r.input[0] == 1) std::this_thread::sleep_for(std::chrono::milliseconds(600));
        return success(bytes(64, 0x22));
    });
    auto connection = open(0);
    ASSERT_NE(connection, nullptr);
    std::vector<uint8_t> buffer(64, 0xAA);
    uint32_t pipe = 1, returned = 0;
    ezusb::Result error;
    const auto start = Clock::now();
    EXPECT_FALSE((error = connection->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer.data(), 64,
                                               &returned))
                     .ok());
    // The lower bound shows that the client really waited for the limit and did not fail for some
    // quicker reason.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(error, kTimedOut);
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xAA));

    // The late answer arrives meanwhile; it must not be taken for the next one.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // Pipe 2 would be answered at once, so a failure now can come only from the connection's
    // state. Were the stream still in use, the late answer to the first request could be read as
    // the answer to this one.
    pipe = 2;
    EXPECT_FALSE((error = connection->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer.data(), 64,
                                               &returned))
                     .ok());
    EXPECT_EQ(error, kFailedBefore);
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xAA));
    // The second request was refused on the client's side; the device saw just the first.
    EXPECT_EQ(device.calls(), 1);

    // A new connection is served as usual.
    auto fresh = open(0);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(
        (error = fresh->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer.data(), 64, &returned))
            .ok());
}

// The first wait for an answer is recv's own, bounded by the socket's
// time-out; a signal must not start that time-out over.
TEST(Connection, SignalsDuringTheWaitDoNotStretchTheAnswerLimit) {
    // The handler does nothing, but one is needed: the default action of SIGUSR1 ends the process.
    // The flags stay zero, without SA_RESTART, so a signal interrupts a blocking recv instead of
    // letting it resume unnoticed.
    struct sigaction quiet {};
    quiet.sa_handler = [](int) {};
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &quiet, &previous), 0);
    AnswerLimit limit(200);
    TestDevice device(0, [](const ezusb::Request&) {
        // With a signal every 50 ms, a 200 ms time-out that began again each time would not run
        // out, and the answer at 1500 ms would be accepted.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return success(bytes(64, 0x22));
    });
    auto connection = open(0);
    ASSERT_NE(connection, nullptr);
    // Taken here, in the thread that will wait inside transact; within the signalling thread
    // pthread_self would name that thread instead.
    const pthread_t requester = pthread_self();
    std::atomic<bool> done{false};
    std::thread signaller([&] {
        while (!done.load()) {
            pthread_kill(requester, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::vector<uint8_t> buffer(64, 0xAA);
    uint32_t pipe = 1, returned = 0;
    ezusb::Result error;
    const auto start = Clock::now();
    // The outcome is kept for later instead of asserted here. Leaving the test with the signalling
    // thread still joinable would terminate the program.
    const bool ok = (error = connection->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer.data(),
                                                  64, &returned))
                        .ok();
    // The order matters: stop and join the sender first, then put the old handler back, or a last
    // signal could meet the default action and kill the process.
    done.store(true);
    signaller.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_FALSE(ok) << "the answer came after the limit and was taken";
    EXPECT_EQ(error, kTimedOut);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
}

TEST(Connection, ArgumentsBeyondTheProtocolFailWithoutBreakingTheStream) {
    TestDevice device(0, [](const ezusb::Request&) { return success(bytes(4, 1)); });
    auto connection = open(0);
    ASSERT_NE(connection, nullptr);
    // One byte more than the protocol's limit, and shared by all the calls below as input and as
    // buffer.
    std::vector<uint8_t> big(ezusb::kMaxLength + 1);
    uint32_t returned = 0;
    ezusb::Result error;
    // Too long an input first, then too long a buffer. Each is tested with the other length valid,
    // so each limit is checked by itself.
    EXPECT_FALSE((error = connection->transact(EZUSB_IOCTL_BULK_READ, big.data(),
                                               ezusb::kMaxLength + 1, big.data(), 4, &returned))
                     .ok());
    EXPECT_EQ(error, answered(EINVAL));
    EXPECT_FALSE((error = connection->transact(EZUSB_IOCTL_BULK_READ, big.data(), 4, big.data(),
                                               ezusb::kMaxLength + 1, &returned))
                     .ok());
    EXPECT_EQ(error, answered(EINVAL));
    // Both were turned down before anything was sent, which is why the same connection can still
    // be used for the next request.
    EXPECT_EQ(device.calls(), 0);
    // The largest sizes the protocol allows go through.
    EXPECT_TRUE((error = connection->transact(EZUSB_IOCTL_BULK_WRITE, big.data(), ezusb::kMaxLength,
                                              big.data(), ezusb::kMaxLength, &returned))
                    .ok());
    ASSERT_EQ(device.requests().size(), 1u);
    // A write carries the buffer to the device, so the full maximum must arrive there.
    EXPECT_EQ(device.requests()[0].data.size(), ezusb::kMaxLength);
}

TEST(Connection, DeviceThatGoesAwayFailsTheConnectionForGood) {
    std::atomic<int> calls{0};
    // Held by pointer so that the server can be stopped in the middle of the test.
    auto device = std::make_unique<TestDevice>(0, [&calls](const ezusb::Request&) {
        ezusb::Answer answer = success(bytes(64, 0));
        // Reads as (++calls == 2): the first request is answered, and the second has its
        // connection dropped in place of an answer.
        answer.drop = ++calls == 2;
        return answer;
    });
    auto connection = open(0);
    ASSERT_NE(connection, nullptr);
    uint8_t buffer[64];
    uint32_t pipe = 1, returned = 0;
    ezusb::Result error;
    EXPECT_TRUE(
        (error = connection->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer, 64, &returned))
            .ok());
    EXPECT_FALSE(
        (error = connection->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer, 64, &returned))
            .ok());
    EXPECT_EQ(error, kClosed);
    EXPECT_FALSE(
        (error = connection->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer, 64, &returned))
            .ok());
    // The third request failed without reaching the device, so the count remains at 2.
    EXPECT_EQ(calls, 2);

    // And so does one whose server stops.
    auto other = open(0);
    ASSERT_NE(other, nullptr);
    device.reset();
    EXPECT_FALSE(
        (error = other->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer, 64, &returned)).ok());
    EXPECT_EQ(error, kClosed);
    ezusb::Result openError;
    // With the server gone, a new attempt finds no device at all, which is a different failure
    // from a connection that was closed.
    EXPECT_EQ(open(0, &openError), nullptr);
    EXPECT_EQ(openError.cause, ezusb::Failure::noDevice);
}

TEST(Connection, RequestsFromManyThreadsKeepTheirOwnAnswers) {
    // The device echoes the input's first byte across the whole answer.
    TestDevice device(
        0, [](const ezusb::Request& r) { return success(std::vector<uint8_t>(64, r.input[0])); });
    auto connection = open(0);
    ASSERT_NE(connection, nullptr);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    // Numbering starts at 1 so that a buffer left at its initial zeros cannot pass for a thread's
    // own answer.
    for (uint8_t t = 1; t <= 8; ++t) {
        // The thread number is captured by value because the loop goes on changing it while the
        // threads run; the connection and the counter are meant to be shared.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                uint8_t input[4] = {t, 0, 0, 0};
                uint8_t buffer[64] = {};
                uint32_t returned = 0;
                ezusb::Result error;
                // All threads use one connection. If requests interleaved on the stream or answers
                // were swapped, a buffer would hold another thread's number.
                if (!(error = connection->transact(EZUSB_IOCTL_BULK_READ, input, 4, buffer, 64,
                                                   &returned))
                         .ok() ||
                    std::memcmp(buffer, std::vector<uint8_t>(64, t).data(), 64) != 0) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // 8 threads times 50 requests: each one reached the device exactly once.
    EXPECT_EQ(device.calls(), 400);
}

TEST(ConnectionOpen, NoBoardThereIsNoSuchFile) {
    ezusb::Result error;
    EXPECT_EQ(open(0, &error), nullptr);  // no directory yet, or no socket
    EXPECT_EQ(error.error, ENOENT);
    // Board 1 now exists, so board 0 is missing by its number alone and not for want of any
    // device.
    TestDevice device(1, [](const ezusb::Request&) { return success({}); });
    EXPECT_EQ(open(0, &error), nullptr);
    EXPECT_EQ(error, (ezusb::Result{ezusb::Failure::noDevice, ENOENT}));
    // A negative number is reported as a missing board, like any other number that has none.
    EXPECT_EQ(open(-1, &error), nullptr);
    EXPECT_EQ(error, (ezusb::Result{ezusb::Failure::noDevice, ENOENT}));
    EXPECT_NE(open(1, &error), nullptr);
    // The same variable still held the previous failure, so a successful open must reset it.
    EXPECT_TRUE(error.ok());
}

TEST(ConnectionOpen, AnUnsafeDirectoryIsAccessDenied) {
    TestDevice device(0, [](const ezusb::Request&) { return success({}); });
    const std::string dir = ezusb::deviceDirectory();
    // Mode 0750 lets the group in while the owner keeps full access. The system itself would still
    // allow the open, so the refusal comes from the client's own check of the directory.
    ASSERT_EQ(chmod(dir.c_str(), 0750), 0);
    ezusb::Result error;
    EXPECT_EQ(open(0, &error), nullptr);
    EXPECT_EQ(error, (ezusb::Result{ezusb::Failure::directory, EACCES}));
    // Restoring the mode is enough: the check is made anew on each open, and the device has been
    // serving all along.
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    EXPECT_NE(open(0, &error), nullptr);
}

}  // namespace
