// Boards served on the device directory and reached through the driver
// stand-in's client.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "board/test_rig.h"
#include "ezusb/client.h"
#include "request_helpers.h"

using namespace board_test;
using board::BoardServer;
using board::LoggedRequest;
using board::TestRig;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// Reaches served boards through client connections and compares what the client gets with what the
// server and its boards report. A TestRig runs the server in a private runtime directory,
// connect() opens a board by number, and readInput() and write() send one bulk request each. The
// tests go from plain requests and refused ones to unplugging, shutdown during a stalled request,
// and the conditions under which a server may start on a directory.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Gives null when the board cannot be reached; the cause then goes to error, if the caller passed
// one.
std::unique_ptr<ezusb::Connection> connect(int number, ezusb::Result* error = nullptr) {
    return ezusb::Connection::open(number, error);
}

// A bulk read through the connection; the input word, or -1 on failure.
int readInput(ezusb::Connection& c, ezusb::Result* error = nullptr) {
    uint8_t packet[64] = {};
    uint32_t pipe = qmwire::kStatusPipe, bytes = 0;
    // The pipe number is the request's 4-byte input, and the 64-byte packet comes back in the
    // buffer.
    const ezusb::Result result = c.transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, packet, 64, &bytes);
    if (error != nullptr) *error = result;
    // Input words run from 0 to 0xFFFF, so -1 cannot be mistaken for one.
    if (!result.ok()) return -1;
    return qmwire::getWord(&packet[qmwire::status::kInput]);
}

bool write(ezusb::Connection& c, uint16_t output, uint16_t enable) {
    std::vector<uint8_t> packet = commandPacket(output, enable);
    uint32_t pipe = qmwire::kCommandPipe, bytes = 0;
    // The packet goes in the same buffer argument that a read fills, though here the data flows to
    // the board. Only success is returned; a caller that needs the error must call transact
    // itself.
    return c.transact(EZUSB_IOCTL_BULK_WRITE, &pipe, 4, packet.data(), 64, &bytes).ok();
}

}  // namespace

TEST(BoardServer, ServesEachBoardOnItsSocket) {
    TestRig rig;
    board::BoardConfig config;
    config.id = 0x33;
    rig.add(0);
    rig.add(2, config);
    EXPECT_EQ(rig.server().directory(), rig.runtimeDir() + "/ezusb");
    EXPECT_TRUE(exists(rig.server().socketPath(0)));
    EXPECT_TRUE(exists(rig.server().socketPath(2)));

    ezusb::Result error;
    // Board 1 was never added, so the client must report noDevice and not an error answered by a
    // server.
    EXPECT_EQ(connect(1, &error), nullptr);
    EXPECT_EQ(error.cause, ezusb::Failure::noDevice);

    auto c = connect(2);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(write(*c, 0x1234, 0x00FF));
    // Loopback returns just the enabled lines: 0x1234 & 0x00FF = 0x0034. The board still holds the
    // full output word 0x1234, and board 0 stays untouched.
    EXPECT_EQ(readInput(*c), 0x0034);
    EXPECT_EQ(rig.server().board(2).output(), 0x1234);
    EXPECT_EQ(rig.server().board(0).output(), 0);
    EXPECT_EQ(rig.server().board(2).commandPackets(),
              (std::vector<std::vector<uint8_t>>{commandPacket(0x1234, 0x00FF)}));

    uint8_t packet[64];
    // Pipe 1 answers with a 64-byte packet whose first byte is the configured id, 0x33.
    uint32_t pipe = 1, bytes = 0;
    ASSERT_TRUE((error = c->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, packet, 64, &bytes)).ok());
    EXPECT_EQ(bytes, 64u);
    EXPECT_EQ(packet[0], 0x33);
    EXPECT_EQ(rig.server().connectionCount(2), 1u);  // answered, so surely accepted
    EXPECT_EQ(rig.server().connectionCount(0), 0u);
}

TEST(BoardServer, FailuresReachTheClientWithTheirError) {
    TestRig rig;
    rig.add(0);
    auto c = connect(0);
    ASSERT_NE(c, nullptr);
    uint8_t buffer[64];
    uint32_t pipe = 2, bytes = 0;
    ezusb::Result error;
    // This read and the request code below are both refused by the server, with EINVAL and ENOTTY.
    // The cause answered tells such a reply from a board that could not be reached.
    EXPECT_FALSE((error = c->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer, 64, &bytes)).ok());
    EXPECT_EQ(error.cause, ezusb::Failure::answered);
    EXPECT_EQ(error.error, EINVAL);
    EXPECT_FALSE((error = c->transact(0x222000, &pipe, 4, buffer, 64, &bytes)).ok());
    EXPECT_EQ(error.cause, ezusb::Failure::answered);
    EXPECT_EQ(error.error, ENOTTY);

    // The fault is set as a driver error code and reaches the client as the errno ENODEV.
    rig.faults(0).setFailRequests(true, ezusb::kErrorDeviceNotConnected);
    EXPECT_EQ(readInput(*c, &error), -1);
    EXPECT_EQ(error.cause, ezusb::Failure::answered);
    EXPECT_EQ(error.error, ENODEV);
    rig.faults(0).setFailRequests(false);
    EXPECT_EQ(readInput(*c), 0);  // a refused request leaves the stream usable
}

TEST(BoardServer, ObserverSeesEveryRequestWithItsBoard) {
    TestRig rig;
    rig.add(0);
    rig.add(1);
    std::mutex mutex;
    std::vector<std::pair<int, LoggedRequest>> seen;
    rig.server().setObserver([&](int number, const LoggedRequest& request) {
        // Looking boards up from here must not deadlock.
        EXPECT_TRUE(rig.server().plugged(number));
        // The callback does not run on the test's thread, which waits in transact, so seen is
        // guarded here and again where the test reads it.
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(number, request);
    });
    auto c0 = connect(0);
    auto c1 = connect(1);
    ASSERT_TRUE(c0 && c1);
    // The write has been answered before the read is sent, which fixes the order of the two
    // entries in seen.
    ASSERT_TRUE(write(*c1, 0xAAAA, 0xFFFF));
    ASSERT_EQ(readInput(*c0), 0);

    std::lock_guard<std::mutex> lock(mutex);
    // Checked without waiting, so the observer must have been called before the client got its
    // answer.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, 1);
    EXPECT_EQ(seen[0].second.bytes, commandPacket(0xAAAA, 0xFFFF));
    EXPECT_TRUE(seen[0].second.ok);
    EXPECT_EQ(seen[1].first, 0);
    EXPECT_EQ(seen[1].second.code, static_cast<uint32_t>(EZUSB_IOCTL_BULK_READ));
    EXPECT_EQ(seen[1].second.bytes.size(), 64u);
}

TEST(BoardServer, EachBoardCountsTheRequestsItAnsweredWithOrWithoutAnObserver) {
    TestRig rig;
    board::BoardConfig unrecorded;
    // Board 0 has record off, yet its requests must be counted and observed like those of board 1.
    unrecorded.record = false;
    rig.add(0, unrecorded);
    rig.add(1);
    std::atomic<int> seen{0};
    rig.server().setObserver([&](int, const LoggedRequest&) { ++seen; });
    auto c0 = connect(0);
    auto c1 = connect(1);
    ASSERT_TRUE(c0 && c1);
    ASSERT_EQ(readInput(*c0), 0);
    ASSERT_TRUE(write(*c0, 0x0001, 0x0001));
    rig.faults(1).setFailRequests(true, ezusb::kErrorDeviceNotConnected);
    EXPECT_EQ(readInput(*c1), -1);  // refused, and answered all the same
    // Two requests on board 0 and the refused one on board 1.
    EXPECT_EQ(seen.load(), 3);

    // An observer taken away sees nothing more; the counts go on.
    rig.server().setObserver(nullptr);
    ASSERT_EQ(readInput(*c0), 1);
    EXPECT_EQ(seen.load(), 3);
    // Board 0 answered two requests under the observer and one after it was removed; board 1
    // answered only the refused one.
    EXPECT_EQ(rig.server().board(0).requestsAnswered(), 3u);
    EXPECT_EQ(rig.server().board(1).requestsAnswered(), 1u);
}

TEST(BoardServer, UnplugAndPlugAgainComeBackAtPowerOn) {
    TestRig rig;
    rig.add(0);
    auto c = connect(0);
    ASSERT_NE(c, nullptr);
    // Leaves outputs on and driven, so the zeros found after plugging in again cannot be a
    // leftover of this state.
    ASSERT_TRUE(write(*c, 0x0F0F, 0x00FF));

    rig.server().unplug(0);
    // An unplugged board is still known to the server: plugged() answers false, where a number
    // never added would throw.
    EXPECT_FALSE(rig.server().plugged(0));
    EXPECT_FALSE(exists(rig.server().socketPath(0)));
    EXPECT_EQ(readInput(*c), -1);  // its connection was closed
    EXPECT_EQ(rig.server().connectionCount(0), 0u);
    ezusb::Result error;
    EXPECT_EQ(connect(0, &error), nullptr);
    EXPECT_EQ(error.cause, ezusb::Failure::noDevice);
    rig.server().unplug(0);  // twice is harmless

    rig.server().plug(0);
    // A second plug is accepted too and leaves the board served.
    rig.server().plug(0);
    EXPECT_TRUE(rig.server().plugged(0));
    EXPECT_TRUE(exists(rig.server().socketPath(0)));
    auto again = connect(0);
    ASSERT_NE(again, nullptr);
    // Like a real board that lost power: outputs disabled and 0, though no
    // client was left to disable them.
    EXPECT_EQ(readInput(*again), 0);
    EXPECT_EQ(rig.server().board(0).output(), 0);
    EXPECT_EQ(rig.server().board(0).outputEnable(), 0);
}

TEST(BoardServer, UnplugEndsAStalledRequest) {
    TestRig rig;
    rig.add(0);
    auto c = connect(0);
    ASSERT_NE(c, nullptr);
    // Far above the 5 s allowed below, so an unplug that waited for the stall to pass would fail.
    rig.faults(0).setStall(std::chrono::seconds(60));
    // Starts at 1, which neither a failed read (-1) nor an idle board (0) gives.
    std::atomic<int> result{1};
    std::thread client([&] { result = readInput(*c); });
    // Gives the request time to reach the stall; unplugging earlier would not test ending a
    // request in progress.
    std::this_thread::sleep_for(milliseconds(100));
    auto start = steady_clock::now();
    rig.server().unplug(0);
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
    client.join();
    EXPECT_EQ(result, -1);

    // Served again, the board still stalls as set until told otherwise.
    rig.faults(0).setStall(milliseconds(0));
    rig.server().plug(0);
    auto again = connect(0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(readInput(*again), 0);
}

TEST(BoardServer, ShutsDownWithARequestStalled) {
    // Held by pointer so that the test can destroy the rig while the client thread is still
    // waiting for its answer.
    auto rig = std::make_unique<TestRig>();
    rig->add(0);
    rig->faults(0).setStall(std::chrono::seconds(60));
    auto c = connect(0);
    ASSERT_NE(c, nullptr);
    std::thread client([&] { readInput(*c); });
    std::this_thread::sleep_for(milliseconds(100));
    auto start = steady_clock::now();
    rig.reset();
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
    client.join();
}

TEST(BoardServer, SecondServerOnTheDirectoryIsRefused) {
    TestRig rig;
    rig.add(0);
    // start() takes no path: it uses the runtime directory the rig has set in the environment, and
    // so meets the first server there.
    auto second = BoardServer::start();
    ASSERT_FALSE(second) << "a second server started";
    EXPECT_NE(second.error().find("already serves " + rig.server().directory()), std::string::npos)
        << second.error();
    // The refused start must leave the running server's socket alone, or new clients could no
    // longer reach it.
    EXPECT_TRUE(exists(rig.server().socketPath(0)));
    auto c = connect(0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(readInput(*c), 0);
}

TEST(BoardServer, DirectoryIsFreeAgainAfterShutdown) {
    // Outlives both servers, so the second starts on the very directory the first one left.
    board::RuntimeDir dir;
    std::string socket;
    {
        auto first = BoardServer::start();
        ASSERT_TRUE(first) << first.error();
        ASSERT_TRUE(first.value()->add(0));
        socket = first.value()->socketPath(0);
        EXPECT_TRUE(exists(socket));
    }
    EXPECT_FALSE(exists(socket));
    auto second = BoardServer::start();
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE(second.value()->add(0));
    EXPECT_NE(connect(0), nullptr);
}

TEST(BoardServer, RefusesAnUnsafeDirectory) {
    board::RuntimeDir dir;
    std::string devices = dir.path() + "/ezusb";
    ASSERT_EQ(mkdir(devices.c_str(), 0700), 0);
    // Set apart from mkdir, because the umask could strip the read bits that must cause the
    // refusal.
    ASSERT_EQ(chmod(devices.c_str(), 0755), 0);
    auto server = BoardServer::start();
    ASSERT_FALSE(server) << "served a directory others can read";
    EXPECT_NE(server.error().find(devices), std::string::npos) << server.error();
}

TEST(BoardServer, BoardNumbersAreChecked) {
    TestRig rig;
    rig.add(0);
    // A number in use or below zero is an invalid argument, while asking for a board never added
    // is out of range. has() is the query that answers without throwing.
    EXPECT_THROW(rig.add(0), std::invalid_argument);
    EXPECT_THROW(rig.add(-1), std::invalid_argument);
    EXPECT_THROW(rig.server().board(1), std::out_of_range);
    EXPECT_THROW(rig.server().plug(1), std::out_of_range);
    EXPECT_THROW(rig.server().unplug(1), std::out_of_range);
    EXPECT_THROW(rig.server().plugged(1), std::out_of_range);
    EXPECT_THROW(rig.server().connectionCount(1), std::out_of_range);
    EXPECT_TRUE(rig.server().has(0));
    EXPECT_FALSE(rig.server().has(1));
}

TEST(TestRig, OwnsAPrivateRuntimeDirectory) {
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    // Copied at once, because the rig changes the variable and the old pointer may no longer be
    // valid; before is later only compared with null.
    std::string saved = before ? before : "";
    std::string path;
    {
        TestRig rig;
        path = rig.runtimeDir();
        EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")), path);
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // With a board served, the directory is not empty when the rig has to remove it.
        rig.add(0);
    }
    EXPECT_FALSE(exists(path));
    const char* after = std::getenv("XDG_RUNTIME_DIR");
    // Whether the variable was set is compared on its own, so a rig that left a formerly unset
    // variable defined would fail.
    EXPECT_EQ(after != nullptr, before != nullptr);
    EXPECT_EQ(after ? std::string(after) : "", saved);
}
