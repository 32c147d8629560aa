// Edge events against a manually wired board whose inputs the test changes
// at known times.
#include <poll.h>

#include <atomic>
#include <thread>

#include "board/testing.h"
#include "fixture.h"

namespace libqmusb_test {
namespace {

// When the test changed the inputs: the change lies between the two.
struct Change {
    uint64_t fromNs;
    uint64_t toNs;
};

// The input source runs whenever the board's inputs are read, perhaps on another thread than the
// test's, so the test and the callback share only atomics. The count of reads is what lets set()
// wait for a poll instead of guessing with a sleep.
class Events : public Boards {
  protected:
    void SetUp() override {
        board::BoardConfig config;
        config.wiring = board::Wiring::Manual;
        b = &add(0, config);
        // Installed before the open, so that even the first status packet carries the test's own
        // input word.
        board::testing::setInputSource(*b, [this] {
            const uint16_t value = inputs.load();
            reads.fetch_add(1);
            return value;
        });
        ASSERT_EQ(qmusb_open(0, QMUSB_OPEN_OBSERVE, h.out()), 0) << message();
        ASSERT_EQ(qmusb_set_pace_us(h, 1000), 0);
    }

    void TearDown() override {
        qmusb_close(h.board);
        // Cleared because ~Handle closes whatever pointer is left, which would close this board
        // twice.
        h.board = nullptr;
        // The callback holds `this`, and the rig sits in the base class, so the board outlives
        // `inputs` and `reads`; it must not be left able to call back into them.
        board::testing::setInputSource(*b, nullptr);
    }

    // Changes the inputs, then waits until a poll has seen them (a read
    // counted after the change may have taken the word before it: two
    // reads), so no change is missed however late the polls run.
    Change set(uint16_t value) {
        const uint64_t before = reads.load();
        const uint64_t from = nowNs();
        inputs.store(value);
        const Change change{from, nowNs()};
        const uint64_t end = nowNs() + 5000000000u;
        while (reads.load() < before + 2 && nowNs() < end) std::this_thread::sleep_for(1ms);
        // An EXPECT, since gtest's ASSERT macros return without a value and cannot stand in a
        // function that returns a Change. Each caller has a watch running, which provides the
        // reads this counts.
        EXPECT_GE(reads.load(), before + 2) << "no poll saw the inputs";
        return change;
    }

    // Takes events until `n` have come or 2 s have passed.
    std::vector<qmusb_event> take(size_t n) {
        std::vector<qmusb_event> got;
        const uint64_t end = nowNs() + 2000000000u;
        while (got.size() < n && nowNs() < end) {
            qmusb_event e[8];
            // Waits at most 100 ms per call, so a quiet stream returns 0 and the loop checks its
            // deadline again. One call may bring up to 8 events, so the result can be longer than
            // `n`; callers check the exact size to catch surplus events.
            const int rc = qmusb_read_events(h, e, 8, 100);
            if (rc < 0) break;
            got.insert(got.end(), e, e + rc);
        }
        return got;
    }

    board::VirtualBoard* b = nullptr;
    std::atomic<uint16_t> inputs{0};
    std::atomic<uint64_t> reads{0};
    Handle h;
};

// The event's bracket and the change's interval must overlap; neither has to contain the other.
// For a change between 100 and 105, a bracket of 90 to 110 passes, while one of 106 to 110 fails
// the first check and one of 80 to 99 the second.
void expectHolds(const qmusb_event& e, const Change& c) {
    EXPECT_LE(e.before_ns, c.toNs) << "line " << e.line << " seq " << e.seqno;
    EXPECT_GE(e.after_ns, c.fromNs) << "line " << e.line << " seq " << e.seqno;
    EXPECT_LT(e.before_ns, e.after_ns);
}

TEST_F(Events, ComeInOrderNumberedPerBoardAndPerLineWithBracketsAroundTheChange) {
    ASSERT_EQ(qmusb_watch(h, 0x0003, QMUSB_EDGE_BOTH, 0), 0) << message();
    const uint16_t steps[] = {0x0001, 0x0003, 0x0002, 0x0000};
    std::vector<Change> changes;
    for (uint16_t s : steps) changes.push_back(set(s));
    const auto events = take(4);
    ASSERT_EQ(events.size(), 4u);
    struct Expected {
        uint32_t kind, line;
        uint64_t lineSeqno;
    } expected[] = {{QMUSB_EDGE_RISING, 0, 1},
                    {QMUSB_EDGE_RISING, 1, 1},
                    {QMUSB_EDGE_FALLING, 0, 2},
                    {QMUSB_EDGE_FALLING, 1, 2}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(events[i].kind, expected[i].kind) << i;
        EXPECT_EQ(events[i].line, expected[i].line) << i;
        EXPECT_EQ(events[i].seqno, i + 1);
        EXPECT_EQ(events[i].line_seqno, expected[i].lineSeqno) << i;
        EXPECT_EQ(events[i].input, steps[i]) << i;
        EXPECT_EQ(events[i].lost, 0u);
        EXPECT_EQ(events[i].error, 0);
        expectHolds(events[i], changes[i]);
    }
}

TEST_F(Events, OnlyTheWatchedLinesAndEdges) {
    ASSERT_EQ(qmusb_watch(h, 0x0001, QMUSB_EDGE_RISING, 0), 0) << message();
    for (uint16_t s : {0x0003, 0x0002, 0x0001}) set(s);
    const auto events = take(2);
    ASSERT_EQ(events.size(), 2u);
    qmusb_event more[1];
    EXPECT_EQ(qmusb_read_events(h, more, 1, 20), 0);
    EXPECT_EQ(events[0].seqno, 1u);
    EXPECT_EQ(events[1].seqno, 2u);
    for (const auto& e : events) {
        EXPECT_EQ(e.line, 0u);
        EXPECT_EQ(e.kind, QMUSB_EDGE_RISING);
    }
}

TEST_F(Events, AFullQueueDropsTheOldestAndTheNextEventCountsThem) {
    ASSERT_EQ(qmusb_set_event_queue(h, 2), 0);
    ASSERT_EQ(qmusb_watch(h, 0x0001, QMUSB_EDGE_BOTH, 0), 0) << message();
    EXPECT_EQ(qmusb_set_event_queue(h, 8), QMUSB_ERR_BUSY);
    // Writes 1, 0, 1, 0, 1, five edges with nobody reading. The queue of two ends up with numbers
    // 4 and 5.
    for (int i = 0; i < 5; ++i) set(i % 2 == 0 ? 1 : 0);
    qmusb_event e[4];
    ASSERT_EQ(qmusb_read_events(h, e, 4, 0), 2);
    EXPECT_EQ(e[0].seqno, 4u);
    // Edges 1 to 3 were dropped. The first event after the gap carries the whole count, the one
    // behind it carries 0, and both sequence numbers still count the dropped ones.
    EXPECT_EQ(e[0].lost, 3u);
    EXPECT_EQ(e[1].seqno, 5u);
    EXPECT_EQ(e[1].lost, 0u);
    EXPECT_EQ(e[1].line_seqno, 5u);
}

TEST_F(Events, DebounceDropsAShortPulseAndKeepsTheBracketOfTheChange) {
    ASSERT_EQ(qmusb_watch(h, 0x0001, QMUSB_EDGE_BOTH, 30000), 0) << message();
    // Seen by polls, but gone again well within the debounce.
    set(1);
    set(0);
    // Longer than the 30 ms debounce, so the line has settled low before the change that must
    // count.
    std::this_thread::sleep_for(50ms);
    const Change c = set(1);
    const auto events = take(1);
    ASSERT_EQ(events.size(), 1u);
    qmusb_event more[1];
    EXPECT_EQ(qmusb_read_events(h, more, 1, 20), 0) << "the short pulse made none";
    EXPECT_EQ(events[0].kind, QMUSB_EDGE_RISING);
    EXPECT_EQ(events[0].seqno, 1u);
    // The event comes only after the debounce, but its bracket must still lie around the change
    // itself. One taken when the debounce ended would begin about 30 ms after c.toNs and fail.
    expectHolds(events[0], c);
}

TEST_F(Events, AnUnpluggedBoardEndsTheStreamWithOneGoneEvent) {
    ASSERT_EQ(qmusb_watch(h, 0x0001, QMUSB_EDGE_BOTH, 0), 0) << message();
    set(1);
    rig.server().unplug(0);
    const auto events = take(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, QMUSB_EDGE_RISING);
    EXPECT_EQ(events[1].kind, QMUSB_EVENT_GONE);
    EXPECT_EQ(events[1].error, QMUSB_ERR_GONE);
    // The gone event is queued behind the edge that came before it and takes the next number of
    // the same count.
    EXPECT_EQ(events[1].seqno, 2u);
    qmusb_event e[1];
    EXPECT_EQ(qmusb_read_events(h, e, 1, 0), QMUSB_ERR_GONE);
    EXPECT_TRUE(Contains(message(), "board 0: board gone"));
    // A caller that sleeps in poll() thus wakes and learns of the end from the error of its next
    // read.
    pollfd ready{qmusb_event_fd(h), POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 0), 1) << "an ended stream stays readable";
    EXPECT_EQ(qmusb_unwatch(h), 0);
    EXPECT_EQ(qmusb_unwatch(h), QMUSB_ERR_NOT_WATCHING);
    qmusb_state state;
    EXPECT_EQ(qmusb_read(h, &state), QMUSB_ERR_GONE);
}

// What a watch that ended with GONE leaves: its failure, with its message
// for the thread that reads the events, from every call that would start or
// change a watch.
TEST_F(Events, AWatchEndedByGoneGivesTheHandlesFailureAndItsMessage) {
    ASSERT_EQ(qmusb_watch(h, 0x0001, QMUSB_EDGE_BOTH, 0), 0) << message();
    rig.server().unplug(0);
    // An older message of this thread must not stand for the watch's failure.
    ASSERT_EQ(qmusb_write(h, 1, 1), QMUSB_ERR_OBSERVE_ONLY);
    qmusb_event e[4];
    int n = 0;
    const uint64_t end = nowNs() + 3000000000u;
    while (n == 0 && nowNs() < end) n = qmusb_read_events(h, e, 4, 100);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(e[0].kind, QMUSB_EVENT_GONE);
    EXPECT_TRUE(Contains(message(), "board 0: board gone"));
    // Replaces this thread's message again, so the check below passes only if the read sets its
    // own.
    ASSERT_EQ(qmusb_write(h, 1, 1), QMUSB_ERR_OBSERVE_ONLY);
    EXPECT_EQ(qmusb_read_events(h, e, 4, 0), QMUSB_ERR_GONE);
    EXPECT_TRUE(Contains(message(), "board 0: board gone"));

    ASSERT_EQ(qmusb_write(h, 1, 1), QMUSB_ERR_OBSERVE_ONLY);
    // The ended watch has not been stopped yet, but the answer is GONE and not the BUSY of a
    // running watch. After the unwatch below it stays GONE, because the handle itself has failed.
    EXPECT_EQ(qmusb_watch(h, 0x0001, QMUSB_EDGE_BOTH, 0), QMUSB_ERR_GONE);
    EXPECT_TRUE(Contains(message(), "board 0: board gone"));
    EXPECT_EQ(qmusb_set_event_queue(h, 16), QMUSB_ERR_GONE);
    EXPECT_EQ(qmusb_unwatch(h), 0);
    EXPECT_EQ(qmusb_watch(h, 0x0001, QMUSB_EDGE_BOTH, 0), QMUSB_ERR_GONE);
    EXPECT_EQ(qmusb_set_event_queue(h, 16), QMUSB_ERR_GONE);
}

TEST_F(Events, TheDescriptorIsReadableWhileEventsWait) {
    EXPECT_EQ(qmusb_event_fd(h), QMUSB_ERR_NOT_WATCHING);
    ASSERT_EQ(qmusb_watch(h, 0x0001, QMUSB_EDGE_BOTH, 0), 0) << message();
    EXPECT_EQ(qmusb_watch(h, 0x0001, QMUSB_EDGE_BOTH, 0), QMUSB_ERR_BUSY);
    pollfd ready{qmusb_event_fd(h), POLLIN, 0};
    ASSERT_GE(ready.fd, 0);
    // Starting a watch on a steady line makes no event.
    EXPECT_EQ(poll(&ready, 1, 20), 0);
    set(1);
    EXPECT_EQ(poll(&ready, 1, 2000), 1);
    qmusb_event e[4];
    EXPECT_EQ(qmusb_read_events(h, e, 4, 0), 1);
    EXPECT_EQ(poll(&ready, 1, 0), 0) << "drained";
    EXPECT_EQ(qmusb_read_events(h, e, 4, 0), 0);
    const uint64_t start = nowNs();
    EXPECT_EQ(qmusb_read_events(h, e, 4, 30), 0);
    EXPECT_GE(nowNs() - start, 30000000u);
}

TEST_F(Events, AStoppedWatchLeavesNoThread) {
    const size_t threads = threadCount();
    ASSERT_EQ(qmusb_watch(h, 0x0001, QMUSB_EDGE_BOTH, 0), 0) << message();
    EXPECT_EQ(threadCount(), threads + 1);
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(qmusb_unwatch(h), 0);
    // Checked right after the call, so unwatch may return only once the poll thread has ended.
    EXPECT_EQ(threadCount(), threads);
}

TEST_F(Events, ASecondReaderIsBusyAndUnwatchWakesAWaitingOne) {
    ASSERT_EQ(qmusb_watch(h, 0x0001, QMUSB_EDGE_BOTH, 0), 0) << message();
    int waiting = 1;
    std::thread reader([&] {
        qmusb_event e[1];
        // Waits without limit, and no input changes here, so only the unwatch can end this call.
        waiting = qmusb_read_events(h, e, 1, -1);
    });
    std::this_thread::sleep_for(50ms);
    qmusb_event e[1];
    EXPECT_EQ(qmusb_read_events(h, e, 1, 0), QMUSB_ERR_BUSY);
    EXPECT_EQ(qmusb_unwatch(h), 0);
    // `waiting` is a plain int written by the reader; the join makes reading it below free of a
    // data race.
    reader.join();
    EXPECT_EQ(waiting, QMUSB_ERR_NOT_WATCHING);
}

TEST_F(Events, ArgumentsOfAWatch) {
    EXPECT_EQ(qmusb_watch(h, 1, 0, 0), QMUSB_ERR_ARGUMENT);
    EXPECT_EQ(qmusb_watch(h, 1, 4, 0), QMUSB_ERR_ARGUMENT);
    EXPECT_EQ(qmusb_set_event_queue(h, 0), QMUSB_ERR_ARGUMENT);
    EXPECT_EQ(qmusb_set_event_queue(h, 65537), QMUSB_ERR_ARGUMENT);
    qmusb_event e[1];
    EXPECT_EQ(qmusb_read_events(h, e, 1, 0), QMUSB_ERR_NOT_WATCHING);
    // With a watch running, the refusals below can come only from the zero capacity and the null
    // buffer, not from NOT_WATCHING.
    ASSERT_EQ(qmusb_watch(h, 1, QMUSB_EDGE_BOTH, 0), 0);
    EXPECT_EQ(qmusb_read_events(h, e, 0, 0), QMUSB_ERR_ARGUMENT);
    EXPECT_EQ(qmusb_read_events(h, nullptr, 1, 0), QMUSB_ERR_ARGUMENT);
}

}  // namespace
}  // namespace libqmusb_test
