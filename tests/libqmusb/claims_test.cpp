// Claims through the library, judged by what the board holds and received:
// one driver at a time, waiting, and a driver that dies, stops or forks.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "fixture.h"

namespace libqmusb_test {
namespace {

using Clock = std::chrono::steady_clock;

// tests/libqmusb/claim_driver.c, started for the test: drives board 0
// (word 0x00FF) with `claim`, forks a child that sleeps when `forkChild`,
// says so, then waits.
class Driver {
  public:
    // Starts the program and returns only when its "ready" line has come or the pipe has ended. A
    // failed start doesn't throw: it leaves child_ at -1, so a test must assert ready() before it
    // uses the pids.
    Driver(const qmusb_claim& claim, bool forkChild) {
        int ready[2];
        if (pipe(ready) != 0) throw std::runtime_error("pipe");
        const std::string lease = std::to_string(claim.lease_ms);
        const std::string output = std::to_string(claim.safe_output);
        const std::string enable = std::to_string(claim.safe_enable);
        const char* const argv[] = {QMUSB_CLAIM_DRIVER_PATH, lease.c_str(),         output.c_str(),
                                    enable.c_str(),          forkChild ? "1" : "0", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, ready[0]);
        const int rc = posix_spawn(&pid_, QMUSB_CLAIM_DRIVER_PATH, &actions, nullptr,
                                   const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        // This copy of the write end has to go before the read loop. While it is open, a driver
        // that exits without a line would never give end of file here, and the constructor would
        // hang.
        close(ready[1]);
        if (rc != 0) pid_ = -1;
        char line[64] = {};
        size_t got = 0;
        // One byte is always left over, so the zeros that filled the buffer still end the string
        // for sscanf.
        while (pid_ > 0 && got + 1 < sizeof line) {
            const ssize_t n = read(ready[0], line + got, 1);
            // The newline has to end the loop by itself: driver and forked child keep the write
            // end open, so no end of file follows the line.
            if (n <= 0 || line[got] == '\n') break;
            got += static_cast<size_t>(n);
        }
        close(ready[0]);
        // "ready 0" comes from a driver that forked nothing, so 0 means ready without a child and
        // -1 means not ready.
        if (std::sscanf(line, "ready %d", &child_) != 1) child_ = -1;
    }
    ~Driver() {
        // The test below for p > 0 matters: kill with 0 signals the test's own process group, and
        // with -1 every process it may signal. SIGKILL also ends a driver that a test left
        // stopped.
        for (pid_t p : {pid_, static_cast<pid_t>(child_)}) {
            if (p > 0) kill(p, SIGKILL);
        }
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        // The grandchild is the driver's: init reaps it.
    }
    pid_t pid() const { return pid_; }
    int32_t child() const { return child_; }
    bool ready() const { return child_ >= 0; }
    // Call only once ready() holds; then pid_ is a real process and not -1.
    void signal(int number) { kill(pid_, number); }

  private:
    pid_t pid_ = -1;
    int32_t child_ = -1;
};

// The remaining fields keep the library's initial values. The tests of killed holders rely on
// these, as they expect an output enable of 0 after release.
qmusb_claim claimWith(uint32_t leaseMs) {
    qmusb_claim claim;
    qmusb_claim_init(&claim);
    claim.lease_ms = leaseMs;
    return claim;
}

// Until `done` or `limit`; true when done.
template <typename F>
bool waitUntil(F done, std::chrono::milliseconds limit = 3000ms) {
    const auto end = Clock::now() + limit;
    // The condition is tried before the clock, so one that already holds succeeds whatever the
    // limit.
    while (!done()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST_F(Boards, ASecondDriverIsRefusedNamingTheHolderAndAnObserverIsNot) {
    board::VirtualBoard& b = add(0);
    Driver holder(claimWith(5000), false);
    ASSERT_TRUE(holder.ready());
    Handle second;
    const auto start = Clock::now();
    EXPECT_EQ(qmusb_open(0, QMUSB_OPEN_DRIVE, second.out()), QMUSB_ERR_CLAIMED);
    // qmusb_open is given no waiting time, so the refusal has to come well before the holder's
    // lease of 5 s could end.
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_TRUE(Contains(message(), "board 0: claimed by pid " + std::to_string(holder.pid())))
        << message();
    EXPECT_TRUE(Contains(message(), "qmusb_claim_driver")) << message();
    EXPECT_EQ(second.board, nullptr);
    // A drive open that went through would leave 0xFFFF here, as the waiting test below shows;
    // 0x00FF is still the holder's own word.
    EXPECT_EQ(b.outputEnable(), 0x00FF) << "the refused driver wrote nothing";

    Handle observer;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, observer.out()), 0) << message();
    qmusb_holder who;
    ASSERT_EQ(qmusb_claim_holder(observer, &who), 0) << message();
    EXPECT_EQ(who.held, 1u);
    EXPECT_EQ(who.mine, 0u);
    EXPECT_EQ(who.pid, static_cast<uint32_t>(holder.pid()));
    EXPECT_EQ(who.lease_ms, 5000u);
}

TEST_F(Boards, AKilledHolderLetsGoAtOnce) {
    board::VirtualBoard& b = add(0);
    // The lease of 60 s is far longer than the 3 s that waitUntil allows, so only the closed
    // connection can explain a release in time.
    Driver holder(claimWith(60000), false);
    ASSERT_TRUE(holder.ready());
    ASSERT_EQ(b.outputEnable(), 0x00FF);
    holder.signal(SIGKILL);
    // Long before its lease of a minute: its connection closed.
    EXPECT_TRUE(waitUntil([&] { return b.outputEnable() == 0; }));
    Handle next;
    EXPECT_EQ(qmusb_open(0, QMUSB_OPEN_DRIVE, next.out()), 0) << message();
}

// A stopped process keeps its connection open but can't renew. That leaves the lease as the only
// thing that can end the claim, unlike in the test of the killed holder.
TEST_F(Boards, AStoppedHolderLetsGoToItsSafeWordAfterItsLeaseAndNotBefore) {
    board::VirtualBoard& b = add(0);
    qmusb_claim claim = claimWith(600);
    claim.safe_output = 0x0001;
    claim.safe_enable = 0x0001;
    Driver holder(claim, false);
    ASSERT_TRUE(holder.ready());
    holder.signal(SIGSTOP);
    // Its renewals, if any, came before the stop took effect.
    std::this_thread::sleep_for(50ms);
    const auto log = b.log();
    ASSERT_FALSE(log.empty());
    // The lease counts from the last request the board received, not from the stop. With that
    // request at 100 ms, the check below comes at 650 ms and the lease runs out at 700 ms.
    const auto last = log.back().time;
    std::this_thread::sleep_until(last + 550ms);
    EXPECT_EQ(b.outputEnable(), 0x00FF) << "not before its lease ran out";
    EXPECT_TRUE(waitUntil([&] { return b.outputEnable() == 0x0001; }));
    EXPECT_EQ(b.output(), 0x0001);
    holder.signal(SIGCONT);
}

TEST_F(Boards, AnIdleHandleRenewsItsLeaseOnItsOwn) {
    board::VirtualBoard& b = add(0);
    Handle h;
    // Long enough that a renewal late by a busy machine's stall still
    // comes within the lease.
    qmusb_claim claim = claimWith(1200);
    ASSERT_EQ(qmusb_open_claim(0, QMUSB_OPEN_DRIVE, &claim, h.out()), 0) << message();
    ASSERT_EQ(qmusb_write(h, 0x0042, 0x00FF), 0) << message();
    // Drops the requests of the open and the write, so that the count below holds only what the
    // idle handle sent by itself.
    b.clearLog();
    // Two full leases without a call from the test: without renewals the claim would have lapsed
    // halfway through.
    std::this_thread::sleep_for(2400ms);
    EXPECT_EQ(b.outputEnable(), 0x00FF);
    size_t renewals = 0;
    for (const auto& r : b.log()) renewals += r.code == EZUSB_IOCTL_CLAIM;
    // One a third of the lease after the last request (about 6 here), and
    // no busy loop.
    EXPECT_GE(renewals, 3u);
    EXPECT_LE(renewals, 20u);
    EXPECT_EQ(qmusb_write(h, 0x0043, 0x00FF), 0) << message();
}

TEST_F(Boards, AForkedChildDoesNotKeepAKilledParentsBoard) {
    board::VirtualBoard& b = add(0);
    Driver parent(claimWith(60000), true);
    ASSERT_TRUE(parent.ready());
    ASSERT_GT(parent.child(), 0);
    parent.signal(SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return b.outputEnable() == 0; }))
        << "the sleeping child kept the connection";
    // Signal 0 sends nothing and only asks whether the process exists. This shows that the board
    // was released while the child still slept, not because the child had ended.
    EXPECT_EQ(kill(parent.child(), 0), 0) << "the child still runs";
}

TEST_F(Boards, AWaitingOpenTakesTheBoardWhenItsHolderCloses) {
    board::VirtualBoard& b = add(0);
    Handle first;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_DRIVE, first.out()), 0) << message();
    std::thread closer([&] {
        std::this_thread::sleep_for(300ms);
        qmusb_close(first.board);
        // The board was closed by its raw pointer, so the handle must not go on holding it.
        first.board = nullptr;
    });
    qmusb_claim claim = claimWith(5000);
    claim.wait_ms = 3000;
    Handle second;
    const auto start = Clock::now();
    const int rc = qmusb_open_claim(0, QMUSB_OPEN_DRIVE, &claim, second.out());
    const auto took = Clock::now() - start;
    // Joined before the first ASSERT, because an ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole process.
    closer.join();
    ASSERT_EQ(rc, 0) << message();
    // Less than the closer's 300 ms, because its sleep may begin a little before `start` is taken.
    EXPECT_GE(took, 250ms);
    EXPECT_EQ(b.outputEnable(), 0xFFFF);

    // A wait that runs out says so.
    Handle third;
    // `second` still holds the board and nobody closes it, so this wait can only run out.
    claim.wait_ms = 200;
    EXPECT_EQ(qmusb_open_claim(0, QMUSB_OPEN_DRIVE, &claim, third.out()), QMUSB_ERR_CLAIMED);
    EXPECT_TRUE(Contains(message(), "after waiting 200 ms")) << message();
}

TEST_F(Boards, ClaimValuesOutOfRangeAreRefusedWithNothingSent) {
    board::VirtualBoard& b = add(0);
    struct Case {
        uint32_t leaseMs, keepMs;
        const char* says;
    };
    // The values lie just past a limit: 86400001 ms is one more than the 86400000 ms of a day. The
    // third case has a valid lease, so that only the keep time can be what is refused.
    for (const Case& c : {Case{9, 0, "lease of 9 ms is below two paces"},
                          Case{86400001, 0, "lease of 86400001 ms is above a day"},
                          Case{5000, 86400001, "keep time of 86400001 ms is above a day"}}) {
        qmusb_claim claim = claimWith(c.leaseMs);
        claim.keep_ms = c.keepMs;
        Handle h;
        EXPECT_EQ(qmusb_open_claim(0, QMUSB_OPEN_DRIVE, &claim, h.out()), QMUSB_ERR_ARGUMENT);
        EXPECT_TRUE(Contains(message(), c.says)) << message();
    }
    // Checked after all the cases: not even a status read went out before the values were refused.
    EXPECT_TRUE(b.log().empty());
}

TEST_F(Boards, KeepTimeLeavesTheWordAfterCloseThenTheSafeWord) {
    board::VirtualBoard& b = add(0);
    qmusb_claim claim = claimWith(5000);
    claim.keep_ms = 400;
    Handle h;
    ASSERT_EQ(qmusb_open_claim(0, QMUSB_OPEN_DRIVE, &claim, h.out()), 0) << message();
    ASSERT_EQ(qmusb_write(h, 0x0081, 0x00FF), 0) << message();
    ASSERT_EQ(qmusb_close(h.board), 0) << message();
    h.board = nullptr;
    const auto closed = Clock::now();
    EXPECT_EQ(receivedCommands(b).back(), (Command{0x0081, 0x00FF})) << "close wrote nothing";
    std::this_thread::sleep_for(300ms);
    // At 300 ms of the 400 ms keep time the word must still stand, though no handle is open any
    // more.
    EXPECT_EQ(b.outputEnable(), 0x00FF);
    EXPECT_TRUE(waitUntil([&] { return b.outputEnable() == 0; }));
    EXPECT_GE(Clock::now() - closed, 400ms);
}

}  // namespace
}  // namespace libqmusb_test
