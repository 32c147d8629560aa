// A child made by fork() cannot use its parent's handles: an error at once,
// nothing sent, no lock waited for, even while a parent thread holds one.
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "fixture.h"

namespace libqmusb_test {
namespace {

// The child's exit status, or -1 when it has not ended within 10 s (killed
// then, so a hanging child cannot hang the test).
int childStatus(pid_t pid) {
    const uint64_t end = nowNs() + 10000000000u;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (nowNs() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(Boards, AChildFailsOnItsParentsHandlesWithoutAByteOrAWait) {
    board::VirtualBoard& b = add(0);
    Handle h;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_DRIVE, h.out()), 0) << message();
    ASSERT_EQ(qmusb_watch(h, 0xFFFF, QMUSB_EDGE_BOTH, 0), 0) << message();
    // A parent thread is in a request, holding the handle's lock, when the
    // child is made.
    rig.faults(0).setStall(500ms);
    auto busy = std::async(std::launch::async, [&] {
        qmusb_state state;
        return qmusb_read(h, &state);
    });
    std::this_thread::sleep_for(100ms);
    const size_t before = b.log().size();

    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe ways out: _exit, no atexit handlers.
        int failures = 0;
        qmusb_state state;
        failures += qmusb_read(h, &state) != QMUSB_ERR_FORKED;
        failures += qmusb_write(h, 1, 1) != QMUSB_ERR_FORKED;
        qmusb_event e[1];
        failures += qmusb_read_events(h, e, 1, 0) != QMUSB_ERR_FORKED;
        failures += qmusb_unwatch(h) != QMUSB_ERR_FORKED;
        failures += qmusb_close(h.board) != QMUSB_ERR_FORKED;
        _exit(failures);
    }
    ASSERT_GT(pid, 0);
    EXPECT_EQ(childStatus(pid), 0);
    rig.faults(0).setStall(0ms);
    EXPECT_EQ(busy.get(), 0) << message();
    // The parent's requests went on; the child added none (a write or a
    // close would have been a command packet).
    EXPECT_GE(b.log().size(), before);
    EXPECT_EQ(receivedCommands(b).size(), 1u) << "only the parent's open";
    qmusb_state state;
    EXPECT_EQ(qmusb_read(h, &state), 0) << message();
}

TEST_F(Boards, AChildOpensBoardsOfItsOwn) {
    add(0);
    Handle h;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, h.out()), 0) << message();
    const pid_t pid = fork();
    if (pid == 0) {
        qmusb_board* own = nullptr;
        qmusb_state state;
        const bool ok = qmusb_open(0, QMUSB_OPEN_OBSERVE, &own) == 0 &&
                        qmusb_read(own, &state) == 0 && qmusb_close(own) == 0;
        _exit(ok ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    EXPECT_EQ(childStatus(pid), 0);
}

TEST_F(Boards, AChildWatchesOnAPollThreadOfItsOwn) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer starts no thread in the child of a threaded process";
#endif
    add(0);
    Handle h;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, h.out()), 0) << message();
    // The parent's poll thread runs, and may be in a poll, at the fork.
    ASSERT_EQ(qmusb_watch(h, 0x0001, QMUSB_EDGE_BOTH, 0), 0) << message();
    std::this_thread::sleep_for(20ms);
    const pid_t pid = fork();
    if (pid == 0) {
        qmusb_board* own = nullptr;
        qmusb_event e[1];
        // Loopback wiring: the line the child drives comes back as an edge.
        bool ok = qmusb_open(0, QMUSB_OPEN_DRIVE, &own) == 0 &&
                  qmusb_watch(own, 0x0001, QMUSB_EDGE_BOTH, 0) == 0 &&
                  qmusb_write(own, 0x0001, 0x0001) == 0 &&
                  qmusb_read_events(own, e, 1, 5000) == 1 && e[0].kind == QMUSB_EDGE_RISING;
        ok = qmusb_close(own) == 0 && ok;
        ok = qmusb_close(h.board) == QMUSB_ERR_FORKED && ok;
        _exit(ok ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    EXPECT_EQ(childStatus(pid), 0);
    qmusb_event e[2];
    EXPECT_GE(qmusb_read_events(h, e, 2, 0), 0) << "the parent's watch goes on";
}

}  // namespace
}  // namespace libqmusb_test
