// The server end: who gets to serve a device, requests it refuses to read,
// and connections that end without harm to the others.
#include "ezusb/server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "ezusb/client.h"
#include "ezusb/device_dir.h"
#include "ezusb/ioctl.h"
#include "ezusb/protocol.h"
#include "ezusb/testing.h"
#include "support/results.h"
#include "support/test_device.h"

using ezusb_test::RawClient;
using ezusb_test::requestHeader;
using ezusb_test::success;
using ezusb_test::TestDevice;

namespace {

bool read(ezusb::Connection& connection) {
    uint8_t buffer[64];
    uint32_t pipe = 1, returned = 0;
    return connection.transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer, 64, &returned).ok();
}

std::unique_ptr<ezusb::Connection> open(int number) {
    return ezusb::Connection::open(number);
}

std::string socketOf(int number) {
    return ezusb::socketPath(ezusb::deviceDirectory(), number);
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

struct BadRequest {
    const char* name;
    std::vector<uint8_t> bytes;  // sent, then the client waits
};

void PrintTo(const BadRequest& c, std::ostream* os) {
    *os << c.name;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Threads of this process, from the kernel's count.
int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
}

class MalformedRequest : public ::testing::TestWithParam<BadRequest> {};

TEST_P(MalformedRequest, DropsThatClientOnlyAndReadsNoBody) {
    TestDevice device(0, [](const ezusb::Request&) { return success(std::vector<uint8_t>(64)); });
    auto good = open(0);
    ASSERT_NE(good, nullptr);
    ASSERT_TRUE(read(*good));

    RawClient bad(socketOf(0));
    ASSERT_TRUE(bad.connected());
    ASSERT_TRUE(bad.send(GetParam().bytes));
    EXPECT_TRUE(bad.closedWithoutAnswer());
    EXPECT_EQ(device.calls(), 1);

    EXPECT_TRUE(read(*good));
    EXPECT_TRUE(device.waitForConnections(1));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, MalformedRequest,
    ::testing::Values(
        BadRequest{"WrongMagic", requestHeader(0x31555A46, EZUSB_IOCTL_BULK_READ, 4, 64)},
        // Only the header is sent: the server must refuse before it waits
        // for a body it would never accept.
        BadRequest{"InputTooLong", requestHeader(ezusb::kMagic, EZUSB_IOCTL_BULK_READ, 4097, 64)},
        BadRequest{"OutputTooLong", requestHeader(ezusb::kMagic, EZUSB_IOCTL_BULK_READ, 4, 4097)},
        BadRequest{"HugeLengths",
                   requestHeader(ezusb::kMagic, EZUSB_IOCTL_BULK_WRITE, 0xFFFFFFFF, 0xFFFFFFFF)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceServer, MalformedRequestAfterAGoodOneEndsTheConnectionThere) {
    TestDevice device(0, [](const ezusb::Request&) { return success(std::vector<uint8_t>(64)); });
    RawClient client(socketOf(0));
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(
        concat(concat(requestHeader(ezusb::kMagic, EZUSB_IOCTL_BULK_READ, 4, 64), {1, 0, 0, 0}),
               requestHeader(0, EZUSB_IOCTL_BULK_READ, 4, 64))));
    uint8_t answer[ezusb::response::kSize + 64];
    ASSERT_TRUE(client.read(answer, sizeof answer));
    EXPECT_EQ(ezusb::getU32(answer + ezusb::response::kResult), 1u);
    EXPECT_EQ(ezusb::getU32(answer + ezusb::response::kBytes), 64u);
    EXPECT_TRUE(client.closedWithoutAnswer());
    EXPECT_EQ(device.calls(), 1);
}

// Requests joined in one send, and one trickling in a byte at a time, are
// each served once and in order, each with its own input and data.
TEST(DeviceServer, JoinedAndSplitRequestsAreEachServed) {
    TestDevice device(0, [](const ezusb::Request& request) {
        std::vector<uint8_t> echo = request.input;
        echo.insert(echo.end(), request.data.begin(), request.data.end());
        return success(echo, static_cast<uint32_t>(request.data.size()));
    });
    RawClient client(socketOf(0));
    ASSERT_TRUE(client.connected());
    // Method 0 carries no data; method 1 carries out_len bytes after the input.
    const std::vector<uint8_t> first =
        concat(requestHeader(ezusb::kMagic, EZUSB_IOCTL_GET_STRING_DESCRIPTOR, 2, 8), {1, 2});
    const std::vector<uint8_t> second =
        concat(requestHeader(ezusb::kMagic, EZUSB_IOCTL_BULK_WRITE, 1, 3), {9, 7, 8, 6});
    const std::vector<uint8_t> third =
        concat(requestHeader(ezusb::kMagic, EZUSB_IOCTL_GET_STRING_DESCRIPTOR, 3, 8), {4, 5, 6});
    ASSERT_TRUE(client.send(concat(concat(first, second), {third.begin(), third.begin() + 3})));
    for (size_t i = 3; i < third.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(client.send({third[i]}));
    }

    struct Expected {
        uint32_t bytes;
        std::vector<uint8_t> data;  // sent back for methods 0 and 2 only
    };
    // The write's answer counts the bytes taken and carries none.
    const Expected answers[] = {{2, {1, 2}}, {3, {}}, {3, {4, 5, 6}}};
    for (const Expected& expected : answers) {
        uint8_t header[ezusb::response::kSize];
        ASSERT_TRUE(client.read(header, sizeof header));
        EXPECT_EQ(ezusb::getU32(header + ezusb::response::kResult), 1u);
        EXPECT_EQ(ezusb::getU32(header + ezusb::response::kBytes), expected.bytes);
        std::vector<uint8_t> data(expected.data.size());
        if (!data.empty()) {
            ASSERT_TRUE(client.read(data.data(), data.size()));
        }
        EXPECT_EQ(data, expected.data);
    }
    const auto seen = device.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].input, (std::vector<uint8_t>{9}));
    EXPECT_EQ(seen[1].data, (std::vector<uint8_t>{7, 8, 6}));
    EXPECT_TRUE(seen[2].data.empty());
}

// One answer serves every request of a connection: each must reach the
// handler as a default Answer, so nothing of the one before is sent again.
TEST(DeviceServer, EachRequestGetsAnEmptyAnswer) {
    const std::string dir = ezusb::deviceDirectory();
    const qm::Status made = ezusb::ensureDeviceDirectory(dir);
    ASSERT_TRUE(made) << made.error();
    std::atomic<int> requests{0};
    std::atomic<int> notFresh{0};
    auto server =
        ezusb::DeviceServer::start(dir, 4, [&](const ezusb::Request&, ezusb::Answer& answer) {
            const int n = requests++;
            if (answer.ok || answer.error != 0 || !answer.data.empty() || answer.bytes != 0 ||
                answer.drop) {
                ++notFresh;
            }
            if (n == 2) {
                answer.error = ezusb::kErrorGenFailure;
                return;
            }
            // Appends, as a handler may: 64 bytes, then 4.
            answer.data.insert(answer.data.end(), n == 0 ? 64 : 4, n == 0 ? 0xAA : 0x55);
            answer.ok = true;
        });
    ASSERT_TRUE(server) << server.error();
    auto connection = open(4);
    ASSERT_NE(connection, nullptr);

    uint8_t buffer[64];
    uint32_t pipe = 1, returned = 0;
    ezusb::Result failure;
    ASSERT_TRUE(
        (failure = connection->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer, 64, &returned))
            .ok());
    EXPECT_EQ(returned, 64u);
    std::memset(buffer, 0x11, sizeof buffer);
    ASSERT_TRUE(
        (failure = connection->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer, 64, &returned))
            .ok());
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(buffer[3], 0x55);
    EXPECT_EQ(buffer[4], 0x11);
    EXPECT_FALSE(
        (failure = connection->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer, 64, &returned))
            .ok());
    EXPECT_EQ(failure, (ezusb::Result{ezusb::Failure::answered, EIO}));
    ASSERT_TRUE(
        (failure = connection->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer, 64, &returned))
            .ok());
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(notFresh.load(), 0);
}

TEST(DeviceServer, ClientThatHangsUpMidRequestIsDropped) {
    TestDevice device(0, [](const ezusb::Request&) { return success({}); });
    {
        RawClient half(socketOf(0));
        ASSERT_TRUE(half.connected());
        std::vector<uint8_t> bytes = requestHeader(ezusb::kMagic, EZUSB_IOCTL_BULK_WRITE, 4, 64);
        bytes.resize(bytes.size() + 10);
        ASSERT_TRUE(half.send(bytes));
        ASSERT_TRUE(device.waitForConnections(1));
    }
    EXPECT_TRUE(device.waitForConnections(0));
    EXPECT_EQ(device.calls(), 0);
    auto good = open(0);
    ASSERT_NE(good, nullptr);
    EXPECT_TRUE(read(*good));
}

TEST(DeviceServer, OneServerPerDevice) {
    TestDevice device(0, [](const ezusb::Request&) { return success({}); });
    auto second = ezusb::DeviceServer::start(
        ezusb::deviceDirectory(), 0,
        [](const ezusb::Request&, ezusb::Answer& answer) { answer = success({}); });
    EXPECT_FALSE(second);
    EXPECT_NE(second.error().find("already served"), std::string::npos) << second.error();
    EXPECT_TRUE(second.failure().alreadyServed);
    auto good = open(0);
    ASSERT_NE(good, nullptr);
    EXPECT_TRUE(read(*good));
}

// A socket that appears under a board's name already takes connections: a
// monitor that connects the moment it sees the name is never refused, and
// so never takes a starting board for one whose server is gone.
TEST(DeviceServer, ASocketUnderItsNameAlreadyListens) {
    const std::string dir = ezusb::deviceDirectory();
    const qm::Status made = ezusb::ensureDeviceDirectory(dir);
    ASSERT_TRUE(made) << made.error();
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    std::atomic<bool> done{false};
    std::atomic<int> seen{0}, refused{0};
    std::thread watcher([&] {
        alignas(inotify_event) char buffer[4096];
        pollfd p{watch, POLLIN, 0};
        while (!done) {
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                if (e->len == 0 || std::string(e->name) != "EzUsb-0") continue;
                const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketOf(0).c_str());
                ++seen;
                if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                    errno == ECONNREFUSED) {
                    ++refused;
                }
                close(fd);
            }
        }
    });
    for (int i = 0; i < 300; ++i) {
        TestDevice device(0, [](const ezusb::Request&) { return success({}); });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    done = true;
    watcher.join();
    close(watch);
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(refused.load(), 0) << "of " << seen.load();
}

TEST(DeviceServer, StaleSocketIsReplacedOtherFilesAreNot) {
    const std::string dir = ezusb::deviceDirectory();
    const qm::Status made = ezusb::ensureDeviceDirectory(dir);
    ASSERT_TRUE(made) << made.error();

    // A socket file whose server died without removing it.
    const std::string stale = socketOf(2);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    ASSERT_TRUE(exists(stale));
    TestDevice device(2, [](const ezusb::Request&) { return success({}); });
    auto connection = open(2);
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(read(*connection));

    const std::string file = socketOf(3);
    std::ofstream(file) << "not a socket";
    auto server = ezusb::DeviceServer::start(
        dir, 3, [](const ezusb::Request&, ezusb::Answer& answer) { answer = success({}); });
    EXPECT_FALSE(server);
    EXPECT_NE(server.error().find("not a socket"), std::string::npos) << server.error();
    // Not another server's: a bridge must not skip past it as taken.
    EXPECT_FALSE(server.failure().alreadyServed);
    EXPECT_TRUE(exists(file));
}

// In a child: starts device `number` with no descriptor left to open, prints
// the error and exits 0 when it was not taken for an already served device.
void startWithNoDescriptorLeft(const std::string& dir, int number) {
    const int lowest = dup(0);
    close(lowest);
    const rlimit none = {static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
    setrlimit(RLIMIT_NOFILE, &none);
    auto server = ezusb::DeviceServer::start(
        dir, number, [](const ezusb::Request&, ezusb::Answer& answer) { answer = success({}); });
    const bool right = !server && !server.failure().alreadyServed &&
                       server.error().find("already served") == std::string::npos;
    std::fprintf(stderr, "%s\n", server.error().c_str());
    _exit(right ? 0 : 1);
}

// A stale socket file is probed before it is replaced; when no probe can be
// made (no descriptor left), that is an error of its own, not "already
// served", which would send a bridge on to the next number.
TEST(DeviceServer, AProbeThatCannotBeMadeIsNotTakenForAServer) {
    const std::string dir = ezusb::deviceDirectory();
    const qm::Status made = ezusb::ensureDeviceDirectory(dir);
    ASSERT_TRUE(made) << made.error();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketOf(5).c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);

    EXPECT_EXIT(startWithNoDescriptorLeft(dir, 5), testing::ExitedWithCode(0), "probe .*EzUsb-5");
    EXPECT_TRUE(exists(socketOf(5)));  // left for a server that can look
}

// No socket can be named for it: the caller's mistake, not a failure to report.
TEST(DeviceServer, ANegativeNumberThrows) {
    const qm::Status made = ezusb::ensureDeviceDirectory(ezusb::deviceDirectory());
    ASSERT_TRUE(made) << made.error();
    EXPECT_THROW(ezusb::DeviceServer::start(
                     ezusb::deviceDirectory(), -1,
                     [](const ezusb::Request&, ezusb::Answer& answer) { answer = success({}); }),
                 std::invalid_argument);
}

TEST(DeviceServer, RefusesADirectoryOthersCanReach) {
    const std::string dir = ezusb::deviceDirectory();
    const qm::Status made = ezusb::ensureDeviceDirectory(dir);
    ASSERT_TRUE(made) << made.error();
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    auto server = ezusb::DeviceServer::start(
        dir, 0, [](const ezusb::Request&, ezusb::Answer& answer) { answer = success({}); });
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    EXPECT_FALSE(server);
    EXPECT_FALSE(exists(socketOf(0)));
}

TEST(DeviceServer, StoppingRemovesTheSocketAndEndsEveryConnection) {
    auto device =
        std::make_unique<TestDevice>(4, [](const ezusb::Request&) { return success({}); });
    const std::string path = device->server().path();
    EXPECT_EQ(path, socketOf(4));
    EXPECT_EQ(device->server().number(), 4);
    auto idle = open(4);
    ASSERT_NE(idle, nullptr);
    RawClient midRequest(path);
    ASSERT_TRUE(midRequest.send(requestHeader(ezusb::kMagic, EZUSB_IOCTL_BULK_WRITE, 4, 64)));
    ASSERT_TRUE(device->waitForConnections(2));

    // Returns although one peer is idle and another owes the rest of a request.
    auto stopped = std::async(std::launch::async, [&device] { device.reset(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(midRequest.closedWithoutAnswer());
    EXPECT_FALSE(read(*idle));
}

TEST(DeviceServer, DroppedConnectionsFailNewOnesAreServed) {
    TestDevice device(0, [](const ezusb::Request&) { return success(std::vector<uint8_t>(64)); });
    auto first = open(0);
    auto second = open(0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(device.waitForConnections(2));
    ezusb::testing::dropConnections(device.server());
    EXPECT_EQ(device.server().connectionCount(), 0u);
    EXPECT_FALSE(read(*first));
    EXPECT_FALSE(read(*second));
    auto third = open(0);
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(read(*third));
    EXPECT_TRUE(device.waitForConnections(1));
}

TEST(DeviceServer, ManyShortConnectionsDoNotPileUp) {
    TestDevice device(0, [](const ezusb::Request&) { return success(std::vector<uint8_t>(64)); });
    for (int i = 0; i < 100; ++i) {
        auto connection = open(0);
        ASSERT_NE(connection, nullptr);
        ASSERT_TRUE(read(*connection));
    }
    EXPECT_TRUE(device.waitForConnections(0));
}

// Every open connection is served at the same time: the handler lets no
// request go until all of them are inside it. Then bursts of connections,
// opened together by several threads, are each served, whichever thread
// happens to wait for the next connection.
TEST(DeviceServer, OpenConnectionsAreServedTogether) {
    constexpr int kPeers = 6;
    std::mutex mutex;
    std::condition_variable arrived;
    int inside = 0;
    bool together = true;
    TestDevice device(0, [&](const ezusb::Request&) {
        std::unique_lock<std::mutex> lock(mutex);
        if (++inside <= kPeers) {
            arrived.notify_all();
            together = arrived.wait_for(lock, std::chrono::seconds(5), [&] {
                return inside >= kPeers;
            }) && together;
        }
        return success(std::vector<uint8_t>(64));
    });
    const int threadsAtStart = threadCount();
    std::vector<std::unique_ptr<ezusb::Connection>> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(open(0));
        ASSERT_NE(peers.back(), nullptr);
    }
    std::vector<std::future<bool>> reads;
    for (auto& peer : peers) {
        reads.push_back(std::async(std::launch::async, [&peer] { return read(*peer); }));
    }
    for (auto& r : reads) EXPECT_TRUE(r.get());
    EXPECT_TRUE(together);
    peers.clear();
    ASSERT_TRUE(device.waitForConnections(0));

    for (int round = 0; round < 20; ++round) {
        std::vector<std::future<bool>> burst;
        for (int i = 0; i < kPeers; ++i) {
            burst.push_back(std::async(std::launch::async, [] {
                auto connection = open(0);
                return connection != nullptr && read(*connection) && read(*connection);
            }));
        }
        for (auto& b : burst) EXPECT_TRUE(b.get()) << "round " << round;
    }
    EXPECT_EQ(device.calls(), kPeers + 20 * kPeers * 2);
    EXPECT_TRUE(device.waitForConnections(0));
    // The threads started for the bursts end again: the server keeps two
    // idle ones, as many as it started with.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (threadCount() > threadsAtStart && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(threadCount(), threadsAtStart);
}

}  // namespace
