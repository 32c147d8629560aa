// What the server does when it runs short: no thread left, too many
// connections, a client that takes no answers; and what it tells its owner
// when the last client has gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ezusb/client.h"
#include "ezusb/device_dir.h"
#include "ezusb/ioctl.h"
#include "ezusb/protocol.h"
#include "ezusb/server.h"
#include "ezusb/testing.h"
#include "support/answer_limit.h"
#include "support/test_device.h"

using ezusb_test::RawClient;
using ezusb_test::requestHeader;
using ezusb_test::success;
using ezusb_test::TestDevice;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The lines a server logs, kept for the test to look through.
class LogLines {
  public:
    ezusb::ServerOptions options(size_t maxConnections = 64) {
        ezusb::ServerOptions options;
        options.maxConnections = maxConnections;
        options.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        };
        return options;
    }

    // Waits up to 5 s for a line that holds `text`.
    bool waitFor(const std::string& text) const {
        const auto end = Clock::now() + 5s;
        do {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (const std::string& line : lines_) {
                    if (line.find(text) != std::string::npos) return true;
                }
            }
            std::this_thread::sleep_for(2ms);
        } while (Clock::now() < end);
        return false;
    }

    std::string all() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text;
        for (const std::string& line : lines_) text += line + "\n";
        return text;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

std::unique_ptr<ezusb::Connection> open(int number) {
    return ezusb::Connection::open(number);
}

bool read(ezusb::Connection& connection, ezusb::Result* error = nullptr) {
    uint8_t buffer[64];
    uint32_t pipe = 1, returned = 0;
    const ezusb::Result result =
        connection.transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer, 64, &returned);
    if (error != nullptr) *error = result;
    return result.ok();
}

ezusb::Answer packet(const ezusb::Request&) {
    return success(std::vector<uint8_t>(64));
}

std::string socketOf(int number) {
    return ezusb::socketPath(ezusb::deviceDirectory(), number);
}

// Ends a test's thread-start fault however the test ends.
struct ThreadStartFault {
    explicit ThreadStartFault(int count) { ezusb::testing::failThreadStarts(count); }
    ~ThreadStartFault() { ezusb::testing::failThreadStarts(0); }
};

}  // namespace

// The server keeps one thread waiting for the next connection: the second
// client makes it start another. When that start fails, only the second
// client is turned away.
TEST(ServerLimits, AThreadThatCannotStartRefusesOnlyThatConnection) {
    LogLines log;
    TestDevice device(0, packet, log.options());
    auto first = open(0);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(read(*first));
    {
        ThreadStartFault fault(1);
        auto second = open(0);
        ASSERT_NE(second, nullptr);
        ezusb::Result error;
        EXPECT_FALSE(read(*second, &error));
        EXPECT_NE(error.cause, ezusb::Failure::timeout);
        EXPECT_TRUE(log.waitFor("EzUsb-0: connection refused: cannot start a thread ("))
            << log.all();
    }
    auto third = open(0);
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(read(*third));
    EXPECT_TRUE(read(*first));
    EXPECT_TRUE(device.waitForConnections(2));
}

TEST(ServerLimits, AServerWithoutThreadsDoesNotStart) {
    ThreadStartFault fault(2);
    const qm::Status made = ezusb::ensureDeviceDirectory(ezusb::deviceDirectory());
    ASSERT_TRUE(made) << made.error();
    for (int failing : {1, 2}) {
        ezusb::testing::failThreadStarts(failing);
        auto server = ezusb::DeviceServer::start(
            ezusb::deviceDirectory(), 0,
            [](const ezusb::Request& r, ezusb::Answer& answer) { answer = packet(r); });
        EXPECT_FALSE(server);
        EXPECT_NE(server.error().find("cannot start a thread"), std::string::npos)
            << server.error();
        EXPECT_EQ(open(0), nullptr) << "its socket is left behind";
    }
}

TEST(ServerLimits, AConnectionPastTheCapIsRefusedAtOnce) {
    LogLines log;
    TestDevice device(0, packet, log.options(3));
    std::vector<std::unique_ptr<ezusb::Connection>> open3;
    for (int i = 0; i < 3; ++i) {
        open3.push_back(open(0));
        ASSERT_NE(open3.back(), nullptr);
        ASSERT_TRUE(read(*open3.back()));
    }
    auto extra = open(0);
    ASSERT_NE(extra, nullptr);
    ezusb::Result error;
    EXPECT_FALSE(read(*extra, &error));
    EXPECT_EQ(error.cause, ezusb::Failure::closed);  // not timed out
    EXPECT_TRUE(log.waitFor("EzUsb-0: connection refused: 3 connections are open")) << log.all();
    for (auto& c : open3) EXPECT_TRUE(read(*c));

    open3.pop_back();
    ASSERT_TRUE(device.waitForConnections(2));
    auto again = open(0);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(read(*again));
}

// The cap counts the clients still there: a client that has closed leaves
// room for the next even while its thread still finishes its last request.
TEST(ServerLimits, AClosedConnectionLeavesRoomAtTheCapAtOnce) {
    LogLines log;
    std::atomic<bool> stall{true};
    TestDevice device(
        0,
        [&](const ezusb::Request& r) {
            if (stall.exchange(false)) std::this_thread::sleep_for(500ms);
            return packet(r);
        },
        log.options(1));
    {
        ezusb_test::AnswerLimit limit(100);
        auto gaveUp = open(0);
        ASSERT_NE(gaveUp, nullptr);
        EXPECT_FALSE(read(*gaveUp)) << "the first request stalls past the answer limit";
    }
    auto next = open(0);
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(read(*next)) << log.all();

    // Close and open again, over and over: never refused.
    next.reset();
    ASSERT_TRUE(device.waitForConnections(0));
    int refused = 0;
    for (int i = 0; i < 300; ++i) {
        auto again = open(0);
        if (again == nullptr || !read(*again)) ++refused;
    }
    EXPECT_EQ(refused, 0) << log.all();
}

// A client that connects and goes without a request (a listing asking
// whether anyone serves the socket) changed nothing: no refusal is logged for
// it at the cap, and the owner is not told that the last client has gone.
TEST(ServerLimits, AClientGoneWithoutARequestIsNeitherRefusedNorALastClient) {
    LogLines log;
    ezusb::ServerOptions options = log.options(1);
    std::atomic<int> told{0};
    options.lastConnectionClosed = [&] { return "told " + std::to_string(++told); };
    TestDevice device(0, packet, options);
    auto a = open(0);
    ASSERT_TRUE(a && read(*a));
    { RawClient probe(socketOf(0)); }
    auto refused = open(0);
    ASSERT_NE(refused, nullptr);
    EXPECT_FALSE(read(*refused));
    ASSERT_TRUE(log.waitFor("connection refused")) << log.all();
    refused.reset();
    a.reset();
    ASSERT_TRUE(log.waitFor("EzUsb-0: told 1")) << log.all();

    { RawClient probe(socketOf(0)); }
    auto b = open(0);
    ASSERT_TRUE(b && read(*b));
    b.reset();
    ASSERT_TRUE(log.waitFor("EzUsb-0: told 2")) << log.all();
    // A third time would come at once.
    std::this_thread::sleep_for(200ms);
    const std::string all = log.all();
    size_t refusals = 0;
    for (size_t at = all.find("connection refused"); at != std::string::npos;
         at = all.find("connection refused", at + 1)) {
        ++refusals;
    }
    EXPECT_EQ(refusals, 1u) << all;
    EXPECT_EQ(told.load(), 2) << all;
}

// A client that sends requests but never reads fills its socket; the server
// gives up on it after the answer limit and serves the others meanwhile.
TEST(ServerLimits, AClientThatTakesNoAnswersIsDroppedAfterTheAnswerLimit) {
    LogLines log;
    TestDevice device(
        0, [](const ezusb::Request&) { return success(std::vector<uint8_t>(ezusb::kMaxLength)); },
        log.options());
    auto good = open(0);
    ASSERT_NE(good, nullptr);
    ASSERT_TRUE(read(*good));

    RawClient stuck(socketOf(0));
    ASSERT_TRUE(stuck.connected());
    std::vector<uint8_t> request =
        requestHeader(ezusb::kMagic, EZUSB_IOCTL_GET_STRING_DESCRIPTOR, 4, ezusb::kMaxLength);
    request.insert(request.end(), {1, 0, 0x09, 0x04});
    std::vector<uint8_t> burst;
    // Far more answers than a socket buffer holds.
    for (int i = 0; i < 400; ++i) burst.insert(burst.end(), request.begin(), request.end());
    const auto start = Clock::now();
    ASSERT_TRUE(stuck.send(burst));
    ASSERT_TRUE(device.waitForConnections(2));

    // Served while the other one's thread waits to send.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(read(*good));

    const auto end = start + 10s;
    while (device.server().connectionCount() != 1 && Clock::now() < end) {
        std::this_thread::sleep_for(5ms);
    }
    const auto dropped = Clock::now() - start;
    EXPECT_EQ(device.server().connectionCount(), 1u) << "the stuck client is still served";
    EXPECT_GE(dropped, std::chrono::milliseconds(ezusb::kAnswerLimitMs) - 50ms);
    EXPECT_TRUE(log.waitFor("EzUsb-0: connection dropped: its client took no answer for 2 s"))
        << log.all();
    EXPECT_LT(device.calls(), 400);
    EXPECT_TRUE(read(*good));
}

TEST(ServerLimits, TheOwnerIsToldWhenTheLastClientHasGone) {
    LogLines log;
    ezusb::ServerOptions options = log.options();
    std::atomic<int> told{0};
    std::atomic<int> pauseMs{0};
    options.lastConnectionClosed = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs.load()));
        return "told " + std::to_string(++told);
    };
    auto device = std::make_unique<TestDevice>(0, packet, options);
    auto a = open(0);
    auto b = open(0);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(read(*a) && read(*b));
    a.reset();
    ASSERT_TRUE(device->waitForConnections(1));
    EXPECT_EQ(told.load(), 0);
    b.reset();
    EXPECT_TRUE(log.waitFor("EzUsb-0: told 1")) << log.all();

    // A client that comes meanwhile is served once the owner is done.
    pauseMs = 300;
    auto c = open(0);
    ASSERT_TRUE(c && read(*c));
    c.reset();
    ASSERT_TRUE(device->waitForConnections(0));
    auto d = open(0);
    ASSERT_NE(d, nullptr);
    const auto start = Clock::now();
    EXPECT_TRUE(read(*d));
    EXPECT_GE(Clock::now() - start, 150ms);
    EXPECT_EQ(told.load(), 2);

    // Not while the server stops.
    pauseMs = 0;
    device.reset();
    EXPECT_EQ(told.load(), 2);
}
