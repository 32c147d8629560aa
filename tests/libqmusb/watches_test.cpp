// Several boards watched by one process: one poll thread for all of them,
// each board at its own pace, one board's stall or loss holding only its own
// polls. Run under ThreadSanitizer too.

#include <atomic>
#include <thread>

#include "board/testing.h"
#include "fixture.h"

namespace libqmusb_test {
namespace {

constexpr int kWatched = 4;

class Watches : public Boards {
  protected:
    void SetUp() override {
        board::BoardConfig config;
        config.wiring = board::Wiring::Manual;
        for (int n = 0; n < kWatched; ++n) {
            boards[n] = &add(n, config);
            board::testing::setInputSource(*boards[n], [this, n] {
                reads[n].fetch_add(1);
                return inputs[n].load();
            });
            ASSERT_EQ(qmusb_open(n, QMUSB_OPEN_OBSERVE, handles[n].out()), 0) << message();
            ASSERT_EQ(qmusb_set_pace_us(handles[n], 1000), 0);
        }
    }

    void TearDown() override {
        for (int n = 0; n < kWatched; ++n) {
            qmusb_close(handles[n].board);
            handles[n].board = nullptr;
            board::testing::setInputSource(*boards[n], nullptr);
        }
    }

    void watch(int n) {
        ASSERT_EQ(qmusb_watch(handles[n], 0x0001, QMUSB_EDGE_BOTH, 0), 0) << message();
    }

    // Sets board n's line 0 and waits up to `limitMs` for its event.
    ::testing::AssertionResult edgeComes(int n, uint16_t level, int limitMs = 5000) {
        inputs[n].store(level);
        qmusb_event e[4];
        const int got = qmusb_read_events(handles[n], e, 4, limitMs);
        if (got != 1) return ::testing::AssertionFailure() << "board " << n << ": " << got;
        const unsigned kind = level ? QMUSB_EDGE_RISING : QMUSB_EDGE_FALLING;
        if (e[0].kind != kind) {
            return ::testing::AssertionFailure() << "board " << n << ": kind " << e[0].kind;
        }
        return ::testing::AssertionSuccess();
    }

    // Polls board n answers in `ms`.
    uint64_t pollsIn(int n, std::chrono::milliseconds ms) {
        const uint64_t before = reads[n].load();
        std::this_thread::sleep_for(ms);
        return reads[n].load() - before;
    }

    board::VirtualBoard* boards[kWatched] = {};
    Handle handles[kWatched];
    std::atomic<uint16_t> inputs[kWatched] = {};
    std::atomic<uint64_t> reads[kWatched] = {};
};

TEST_F(Watches, ShareOneThreadThatEndsWithTheLastWatch) {
    const size_t threads = threadCount();
    for (int n = 0; n < kWatched; ++n) watch(n);
    EXPECT_EQ(threadCount(), threads + 1);
    for (int n = 0; n < kWatched; ++n) EXPECT_TRUE(edgeComes(n, 1));
    for (int n = 0; n + 1 < kWatched; ++n) ASSERT_EQ(qmusb_unwatch(handles[n]), 0);
    EXPECT_EQ(threadCount(), threads + 1);
    EXPECT_TRUE(edgeComes(kWatched - 1, 0)) << "the last watch goes on";
    // Watched again after the others stopped: back on the same thread.
    watch(0);
    EXPECT_EQ(threadCount(), threads + 1);
    EXPECT_TRUE(edgeComes(0, 0));
    ASSERT_EQ(qmusb_unwatch(handles[0]), 0);
    ASSERT_EQ(qmusb_unwatch(handles[kWatched - 1]), 0);
    EXPECT_EQ(threadCount(), threads);
}

TEST_F(Watches, AStalledBoardHoldsOnlyItsOwnPolls) {
    for (int n = 0; n < kWatched; ++n) watch(n);
    rig.faults(0).setStall(1500ms);
    // Board 0's poll now waits in its stall.
    std::this_thread::sleep_for(100ms);
    const uint64_t stalled = reads[0].load();
    for (int n = 1; n < kWatched; ++n) {
        // At a 1 ms pace a board answers hundreds of polls in 300 ms.
        EXPECT_GE(pollsIn(n, 300ms), 20u) << "board " << n;
        EXPECT_TRUE(edgeComes(n, 1));
    }
    qmusb_state state;
    EXPECT_EQ(qmusb_read(handles[1], &state), 0) << message();
    EXPECT_EQ(reads[0].load(), stalled);
    // Within its answer limit a stall is no failure: board 0 goes on.
    rig.faults(0).setStall(0ms);
    EXPECT_TRUE(edgeComes(0, 1));
}

TEST_F(Watches, ABoardPastItsAnswerLimitEndsItsWatchAlone) {
    for (int n = 0; n < kWatched; ++n) watch(n);
    rig.faults(0).setStall(std::chrono::milliseconds(ezusb::kAnswerLimitMs + 2000));
    qmusb_event e[4];
    int got = 0;
    const uint64_t start = nowNs();
    while (got == 0 && nowNs() - start < 10000000000u)
        got = qmusb_read_events(handles[0], e, 4, 100);
    ASSERT_EQ(got, 1);
    EXPECT_EQ(e[0].kind, QMUSB_EVENT_GONE);
    EXPECT_EQ(e[0].error, QMUSB_ERR_TIMEOUT);
    EXPECT_GE(nowNs() - start, uint64_t{ezusb::kAnswerLimitMs - 200} * 1000000u);
    EXPECT_TRUE(Contains(message(), "board 0: no answer within"));
    rig.faults(0).setStall(0ms);
    for (int n = 1; n < kWatched; ++n) {
        EXPECT_GE(pollsIn(n, 100ms), 5u) << "board " << n;
        EXPECT_TRUE(edgeComes(n, 1));
    }
}

TEST_F(Watches, EachBoardKeepsItsPaceBesideItsCallersRequests) {
    // Board 1 at a long pace, read meanwhile by a caller of its own; board
    // 2 beside it at the short one.
    ASSERT_EQ(qmusb_set_pace_us(handles[1], 40000), 0);
    watch(1);
    watch(2);
    std::atomic<bool> done{false};
    std::thread caller([&] {
        qmusb_state state;
        while (!done.load()) {
            qmusb_read(handles[1], &state);
            std::this_thread::sleep_for(7ms);
        }
    });
    boards[1]->clearLog();
    std::this_thread::sleep_for(700ms);
    const auto log = boards[1]->log();
    done = true;
    caller.join();
    ASSERT_GE(log.size(), 8u);
    for (size_t i = 1; i < log.size(); ++i) {
        // Sent at least a pace apart; on a busy machine their arrival
        // jitters by milliseconds, while requests that ignored the pace
        // would come 7 ms apart or less.
        EXPECT_GE(log[i].time - log[i - 1].time, 30ms) << "request " << i;
    }
    EXPECT_GE(pollsIn(2, 100ms), 20u) << "the short pace keeps its own rate";
}

}  // namespace
}  // namespace libqmusb_test
