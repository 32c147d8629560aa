// Claims through the library, judged by what the board holds and received:
// one driver at a time, waiting, and a driver that dies, stops or forks.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "fixture.h"

namespace libqmusb_test {
namespace {

using Clock = std::chrono::steady_clock;

// A process that drives board 0 (word 0x00FF) with `claim`, forks a child
// that sleeps when `forkChild`, tells the test through a pipe, then sleeps.
class Driver {
  public:
    Driver(const qmusb_claim& claim, bool forkChild) {
        int ready[2];
        if (pipe(ready) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            qmusb_board* b = nullptr;
            if (qmusb_open_claim(0, QMUSB_OPEN_DRIVE, &claim, &b) != 0) _exit(1);
            if (qmusb_write(b, 0x00FF, 0x00FF) != 0) _exit(2);
            int32_t child = 0;
            if (forkChild) {
                child = fork();
                if (child == 0) {
                    // Sleeps on, never touching the board.
                    sleep(20);
                    _exit(0);
                }
            }
            if (write(ready[1], &child, sizeof child) != sizeof child) _exit(3);
            for (;;) pause();
        }
        close(ready[1]);
        if (read(ready[0], &child_, sizeof child_) != sizeof child_) child_ = -1;
        close(ready[0]);
    }
    ~Driver() {
        for (pid_t p : {pid_, static_cast<pid_t>(child_)}) {
            if (p > 0) kill(p, SIGKILL);
        }
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        // The grandchild is the driver's: init reaps it.
    }
    pid_t pid() const { return pid_; }
    int32_t child() const { return child_; }
    bool ready() const { return child_ >= 0; }
    void signal(int number) { kill(pid_, number); }

  private:
    pid_t pid_ = -1;
    int32_t child_ = -1;
};

// The driver's process is a fork of this threaded test, and its open starts
// the lease's renewal thread, which ThreadSanitizer does not allow.
#if defined(__SANITIZE_THREAD__)
#define SKIP_WHERE_A_CHILD_CANNOT_START_THREADS() \
    GTEST_SKIP() << "ThreadSanitizer starts no thread in the child of a threaded process"
#else
#define SKIP_WHERE_A_CHILD_CANNOT_START_THREADS() (void)0
#endif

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
    while (!done()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST_F(Boards, ASecondDriverIsRefusedNamingTheHolderAndAnObserverIsNot) {
    SKIP_WHERE_A_CHILD_CANNOT_START_THREADS();
    board::VirtualBoard& b = add(0);
    Driver holder(claimWith(5000), false);
    ASSERT_TRUE(holder.ready());
    Handle second;
    const auto start = Clock::now();
    EXPECT_EQ(qmusb_open(0, QMUSB_OPEN_DRIVE, second.out()), QMUSB_ERR_CLAIMED);
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_TRUE(Contains(message(), "board 0: claimed by pid " + std::to_string(holder.pid())))
        << message();
    EXPECT_TRUE(Contains(message(), "libqmusb_tests")) << message();
    EXPECT_EQ(second.board, nullptr);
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
    SKIP_WHERE_A_CHILD_CANNOT_START_THREADS();
    board::VirtualBoard& b = add(0);
    Driver holder(claimWith(60000), false);
    ASSERT_TRUE(holder.ready());
    ASSERT_EQ(b.outputEnable(), 0x00FF);
    holder.signal(SIGKILL);
    // Long before its lease of a minute: its connection closed.
    EXPECT_TRUE(waitUntil([&] { return b.outputEnable() == 0; }));
    Handle next;
    EXPECT_EQ(qmusb_open(0, QMUSB_OPEN_DRIVE, next.out()), 0) << message();
}

TEST_F(Boards, AStoppedHolderLetsGoToItsSafeWordAfterItsLeaseAndNotBefore) {
    SKIP_WHERE_A_CHILD_CANNOT_START_THREADS();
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
    qmusb_claim claim = claimWith(300);
    ASSERT_EQ(qmusb_open_claim(0, QMUSB_OPEN_DRIVE, &claim, h.out()), 0) << message();
    ASSERT_EQ(qmusb_write(h, 0x0042, 0x00FF), 0) << message();
    b.clearLog();
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(b.outputEnable(), 0x00FF);
    size_t renewals = 0;
    for (const auto& r : b.log()) renewals += r.code == EZUSB_IOCTL_CLAIM;
    // One a third of the lease after the last request (about 10 here), and
    // no busy loop.
    EXPECT_GE(renewals, 5u);
    EXPECT_LE(renewals, 20u);
    EXPECT_EQ(qmusb_write(h, 0x0043, 0x00FF), 0) << message();
}

TEST_F(Boards, AForkedChildDoesNotKeepAKilledParentsBoard) {
    SKIP_WHERE_A_CHILD_CANNOT_START_THREADS();
    board::VirtualBoard& b = add(0);
    Driver parent(claimWith(60000), true);
    ASSERT_TRUE(parent.ready());
    ASSERT_GT(parent.child(), 0);
    parent.signal(SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return b.outputEnable() == 0; }))
        << "the sleeping child kept the connection";
    EXPECT_EQ(kill(parent.child(), 0), 0) << "the child still runs";
}

TEST_F(Boards, AWaitingOpenTakesTheBoardWhenItsHolderCloses) {
    board::VirtualBoard& b = add(0);
    Handle first;
    ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_DRIVE, first.out()), 0) << message();
    std::thread closer([&] {
        std::this_thread::sleep_for(300ms);
        qmusb_close(first.board);
        first.board = nullptr;
    });
    qmusb_claim claim = claimWith(5000);
    claim.wait_ms = 3000;
    Handle second;
    const auto start = Clock::now();
    const int rc = qmusb_open_claim(0, QMUSB_OPEN_DRIVE, &claim, second.out());
    const auto took = Clock::now() - start;
    closer.join();
    ASSERT_EQ(rc, 0) << message();
    EXPECT_GE(took, 250ms);
    EXPECT_EQ(b.outputEnable(), 0xFFFF);

    // A wait that runs out says so.
    Handle third;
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
    for (const Case& c : {Case{9, 0, "lease of 9 ms is below two paces"},
                          Case{86400001, 0, "lease of 86400001 ms is above a day"},
                          Case{5000, 86400001, "keep time of 86400001 ms is above a day"}}) {
        qmusb_claim claim = claimWith(c.leaseMs);
        claim.keep_ms = c.keepMs;
        Handle h;
        EXPECT_EQ(qmusb_open_claim(0, QMUSB_OPEN_DRIVE, &claim, h.out()), QMUSB_ERR_ARGUMENT);
        EXPECT_TRUE(Contains(message(), c.says)) << message();
    }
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
    EXPECT_EQ(b.outputEnable(), 0x00FF);
    EXPECT_TRUE(waitUntil([&] { return b.outputEnable() == 0; }));
    EXPECT_GE(Clock::now() - closed, 400ms);
}

}  // namespace
}  // namespace libqmusb_test
