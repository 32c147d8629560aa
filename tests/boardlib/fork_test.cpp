// fork() without exec: the child inherits the parent's slots but not its
// boards. Its unload sends nothing and waits for no lock of the parent, and
// its own calls open connections of their own.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "board/testing.h"
#include "library_fixture.h"

namespace {
std::atomic<bool> inForkedChild{false};
}  // namespace

// The leak checker's own hook (leak-checking builds call it at exit). A
// forked child holds memory that only the parent's threads, absent there,
// point to, so its check would report leaks that are none; the parent's
// check still covers the library.
extern "C" int __lsan_is_turned_off() {
    return inForkedChild.load() ? 1 : 0;
}

namespace {

using namespace std::chrono_literals;

// Starts a child that runs `body` and ends through exit() with its result,
// so the library's unload runs there as at any process end.
pid_t startChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        inForkedChild = true;
        exit(body());
    }
    return pid;
}

// The child's exit status, or -1 when it has not ended within `limit` (it is
// killed then, so that a hanging child cannot hang the test).
int childStatus(pid_t pid, std::chrono::milliseconds limit = 10s) {
    if (pid < 0) return -2;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One byte through a pipe, within 10 s; false when none came.
bool receiveByte(int fd) {
    pollfd p = {fd, POLLIN, 0};
    char byte = 0;
    return poll(&p, 1, 10000) == 1 && read(fd, &byte, 1) == 1;
}

class Fork : public LibraryTest {
  protected:
    board::VirtualBoard* b = nullptr;

    void SetUp() override {
        b = &rig.add(0, manual(0x42));
        ASSERT_EQ(lib.Open(0), 1);
        lib.WriteOutput(0, 0x5AA5);
        b->clearLog();
    }

    // The parent's board is as it left it, and its connection still in step.
    void expectParentsBoardUntouched() {
        EXPECT_EQ(b->output(), 0x5AA5);
        EXPECT_EQ(b->outputEnable(), 0xFFFF);
        EXPECT_EQ(lib.ReadOutput(0), 0x5AA5);
        EXPECT_EQ(lib.ReadInfo(0), 0x42);
    }
};

TEST_F(Fork, AChildThatExitsSendsNothingToTheParentsBoards) {
    auto& other = rig.add(3);
    ASSERT_EQ(lib.Open(3), 1);
    lib.WriteOutputEnable(3, 0x00F0);
    other.clearLog();
    b->clearLog();
    ASSERT_EQ(childStatus(startChild([] { return 0; })), 0);
    EXPECT_TRUE(b->log().empty()) << "the child's unload sent to board 0";
    EXPECT_TRUE(other.log().empty()) << "the child's unload sent to board 3";
    EXPECT_EQ(other.outputEnable(), 0x00F0);
    expectParentsBoardUntouched();
}

TEST_F(Fork, AChildForkedWhileAThreadHoldsASlotEndsAtOnce) {
    // The reader holds slot 0 until the board answers, which it does once
    // the child has been made.
    std::mutex m;
    std::condition_variable changed;
    bool inside = false, answer = false;
    board::testing::setInputSource(*b, [&] {
        std::unique_lock<std::mutex> lock(m);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return answer; });
        return uint16_t{0x0101};
    });
    std::thread reader([&] { EXPECT_EQ(lib.ReadInput(0), 0x0101); });
    bool held;
    {
        std::unique_lock<std::mutex> lock(m);
        held = changed.wait_for(lock, 5s, [&] { return inside; });
    }
    const pid_t pid = held ? startChild([] { return 0; }) : -1;
    {
        std::lock_guard<std::mutex> lock(m);
        answer = true;
        changed.notify_all();
    }
    reader.join();
    board::testing::setInputSource(*b, nullptr);
    ASSERT_TRUE(held) << "the read never reached the board";
    EXPECT_EQ(childStatus(pid), 0) << "the child hung at its exit";
    expectParentsBoardUntouched();
}

TEST_F(Fork, AChildOpensAConnectionOfItsOwn) {
    ASSERT_EQ(settledConnections(0), 1u);
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t pid = startChild([&] {
        // Closed at first, as in a fresh process: Open connects anew.
        if (lib.ReadOutput(0) != 0) return 10;
        if (lib.Open(0) != 1) return 11;
        lib.WriteOutput(0, 0x0FF0);
        if (write(ready[1], "r", 1) != 1 || !receiveByte(go[0])) return 12;
        if (lib.ReadOutput(0) != 0x0FF0) return 13;
        if (lib.ReadInfo(0) != 0x42) return 14;
        return 0;
    });
    const bool childReady = receiveByte(ready[0]);
    size_t connections = rig.server().connectionCount(0);
    for (int i = 0; i < 200 && connections < 2; ++i) {
        std::this_thread::sleep_for(10ms);
        connections = rig.server().connectionCount(0);
    }
    // Both use the board at once, each on its own connection.
    EXPECT_EQ(lib.ReadOutput(0), 0x0FF0) << "the child's write reached the board";
    EXPECT_EQ(write(go[1], "g", 1), 1);
    EXPECT_EQ(lib.ReadInfo(0), 0x42);
    EXPECT_EQ(childStatus(pid), 0);
    EXPECT_TRUE(childReady);
    EXPECT_EQ(connections, 2u);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
    // The child closed its board as it ended; the parent's slot goes on.
    EXPECT_EQ(b->outputEnable(), 0);
    lib.WriteOutputEnable(0, 0xFFFF);
    lib.WriteOutput(0, 0x5AA5);
    expectParentsBoardUntouched();
}

}  // namespace
