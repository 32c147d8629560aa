// The emulated interrupt: how far apart the poll passes are, and how soon a
// wait returns once an input line goes to 1.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "QuillmarUsb.h"
#include "benchmarks.h"
#include "ezusb/ioctl.h"
#include "phase.h"
#include "rig.h"
#include "samples.h"

namespace bench {

namespace {

constexpr int kBoard = kRecordedBoard;
constexpr unsigned short kLine = 0x0001;
constexpr unsigned kWaitLimitMs = 10000;  // a wait that hangs ends the run, not the machine

// Board 1 with inputs set from here, open and armed on line 0.
class ArmedBoard {
  public:
    ArmedBoard() : board_(rig().server().board(kBoard)) {
        board_.setWiring(board::Wiring::Manual);
        board_.setInputs(0);
        opened_ = QuillmarUsb_Open(kBoard) == 1;
        QuillmarUsb_WriteIntrMask(kBoard, kLine);
        arm();
    }
    ~ArmedBoard() {
        QuillmarUsb_Close(kBoard);
        board_.setWiring(board::Wiring::Loopback);
    }
    ArmedBoard(const ArmedBoard&) = delete;
    ArmedBoard& operator=(const ArmedBoard&) = delete;

    bool opened() const { return opened_; }
    board::VirtualBoard& board() { return board_; }

    // Line low, status clear, armed, and a log that holds only what follows.
    void arm() {
        board_.setInputs(0);
        QuillmarUsb_ClearIntrStatus(kBoard);
        QuillmarUsb_WriteIntrEnable(kBoard, 1);
        board_.clearLog();
    }

    // The gaps between the bulk reads the board has seen since arm().
    void addPassIntervals(Samples& intervals) const {
        bool first = true;
        Clock::time_point last;
        for (const board::LoggedRequest& r : board_.log()) {
            if (r.code != EZUSB_IOCTL_BULK_READ) continue;
            if (!first) intervals.add(msBetween(last, r.time));
            last = r.time;
            first = false;
        }
    }

  private:
    board::VirtualBoard& board_;
    bool opened_ = false;
};

// One wait for about a second of passes; the bare pauses run meanwhile.
void pollInterval(benchmark::State& state) {
    ArmedBoard armed;
    if (!armed.opened()) {
        state.SkipWithError("board 1 does not open");
        return;
    }
    unsigned short result = 0;
    std::thread waiter([&] { result = QuillmarUsb_WaitForIntr(kBoard, kWaitLimitMs); });
    Samples pauses;
    for (auto _ : state) {
        const double ms = pauseMs({5});
        pauses.add(ms);
        state.SetIterationTime(ms / 1e3);
    }
    armed.board().setInputs(kLine);
    waiter.join();
    Samples intervals;
    armed.addPassIntervals(intervals);
    if (result != kLine || intervals.size() < 100) {
        state.SkipWithError("the wait did not poll until the line went to 1");
        return;
    }
    state.counters["poll_interval_ms"] = intervals.median();
    state.counters["poll_interval_p99_ms"] = intervals.percentile(99);
    state.counters["poll_interval_overhead_ms"] = intervals.median() - pauses.median();
}

// The line goes to 1 at a random moment within a pass interval.
void intrLatency(benchmark::State& state) {
    ArmedBoard armed;
    if (!armed.opened()) {
        state.SkipWithError("board 1 does not open");
        return;
    }
    std::mt19937 random(8);
    std::uniform_int_distribution<int> offsetUs(0, 5000);
    Samples latencies, intervals;
    bool seen = true;
    for (auto _ : state) {
        armed.arm();
        unsigned short result = 0;
        Clock::time_point returned;
        std::thread waiter([&] {
            result = QuillmarUsb_WaitForIntr(kBoard, kWaitLimitMs);
            returned = Clock::now();
        });
        // A few passes first, so the poll thread is in its stride.
        std::this_thread::sleep_for(std::chrono::milliseconds(12) +
                                    std::chrono::microseconds(offsetUs(random)));
        const Clock::time_point raised = Clock::now();
        armed.board().setInputs(kLine);
        waiter.join();
        const double ms = msBetween(raised, returned);
        latencies.add(ms);
        armed.addPassIntervals(intervals);
        seen = seen && result == kLine;
        state.SetIterationTime(ms / 1e3);
    }
    QuillmarUsb_WriteIntrEnable(kBoard, 0);
    if (!seen || intervals.empty()) {
        state.SkipWithError("a wait did not return the line");
        return;
    }
    const double pass = intervals.median();
    state.counters["intr_latency_median_passes"] = latencies.median() / pass;
    state.counters["intr_latency_p99_passes"] = latencies.percentile(99) / pass;
    state.counters["intr_latency_median_ms"] = latencies.median();
}

}  // namespace

void registerInterruptBenchmarks(Phase phase) {
    add(phase, "PollInterval", pollInterval)
        ->Iterations(200)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    add(phase, "IntrLatency", intrLatency)
        ->Iterations(200)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
