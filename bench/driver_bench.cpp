// The driver stand-in without the library's pauses: the round trip of one
// request to a virtual board beside that of a bare socket, how many one
// handle carries in a second, and what the client and the serving thread
// take from the heap per request.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "alloc_count.h"
#include "benchmarks.h"
#include "device.h"
#include "phase.h"
#include "rig.h"
#include "samples.h"

namespace bench {

namespace {

constexpr int kBoard = 7;
constexpr int kWarmUp = 100;
constexpr int kBlock = 100;

void roundTrip(benchmark::State& state) {
    Device device(kBoard);
    if (!device.open()) {
        state.SkipWithError("board 7 does not open");
        return;
    }
    bool ok = true;
    for (int i = 0; i < kWarmUp; ++i) ok = device.read() && device.write() && ok;

    // Blocks of requests alternate with blocks of bare exchanges, so both
    // see the same machine; within a block they run back to back, so neither
    // side's thread waits for the other's.
    const int fd = bare().connect(kBoard);
    bool bareOk = fd >= 0;
    Samples reads, writes, bareExchanges;
    unsigned long allocations = 0;
    for (auto _ : state) {
        double blockMs = 0;
        for (int i = 0; i < kBlock; ++i) {
            qm_alloc_count_begin();
            const double readMs = msOf([&] { ok = device.read() && ok; });
            const double writeMs = msOf([&] { ok = device.write() && ok; });
            allocations += qm_alloc_count_end();
            reads.add(readMs * 1e3);
            writes.add(writeMs * 1e3);
            blockMs += readMs;
        }
        for (int i = 0; bareOk && i < kBlock; ++i) {
            bareExchanges.add(1e3 * msOf([&] { bareOk = BareDevices::exchange(fd); }));
        }
        state.SetIterationTime(blockMs / 1e3);
    }
    BareDevices::hangUp(fd);

    // What the serving thread takes from the heap: the whole process's
    // allocations less the client thread's, nothing else running.
    qm_alloc_count_all_begin();
    qm_alloc_count_begin();
    for (int i = 0; i < kBlock; ++i) ok = device.read() && device.write() && ok;
    const unsigned long clientAllocations = qm_alloc_count_end();
    const unsigned long serverAllocations = qm_alloc_count_all_end() - clientAllocations;

    // Back to back on the one handle for a second.
    uint64_t carried = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    while (now - start < std::chrono::seconds(1)) {
        ok = device.read() && ok;
        ++carried;
        now = Clock::now();
    }
    if (!ok || !bareOk) {
        state.SkipWithError(ok ? "a bare socket exchange failed" : "a request to board 7 failed");
        return;
    }
    state.counters["driver_round_trip_us"] = reads.median();
    state.counters["driver_round_trip_p99_us"] = reads.percentile(99);
    state.counters["driver_round_trip_floor_us"] = bareExchanges.median();
    state.counters["driver_round_trip_floor_p99_us"] = bareExchanges.percentile(99);
    state.counters["driver_round_trip_ratio"] = reads.median() / bareExchanges.median();
    state.counters["driver_round_trip_p99_ratio"] =
        reads.percentile(99) / bareExchanges.percentile(99);
    state.counters["driver_write_round_trip_us"] = writes.median();
    state.counters["driver_requests_per_s"] =
        static_cast<double>(carried) / (msBetween(start, now) / 1e3);
    state.counters["client_allocs_per_request"] =
        static_cast<double>(allocations) / static_cast<double>(reads.size() + writes.size());
    state.counters["server_allocs_per_request"] =
        static_cast<double>(serverAllocations) / (2.0 * kBlock);
}

}  // namespace

void registerDriverBenchmarks(Phase phase) {
    add(phase, "DriverRoundTrip", roundTrip)
        ->Iterations(50)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace bench
