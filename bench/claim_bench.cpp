// Claims in libqmusb: what the claim adds to an open (one round trip, the
// claim request), and what the renewals of an idle driver's lease add to
// the requests it makes.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>

#include "benchmarks.h"
#include "qmusb.h"
#include "rig.h"
#include "samples.h"

namespace bench {

namespace {

constexpr int kBoard = 3;
constexpr int kOpens = 200;
constexpr int kIdleReads = 150;
// A lease whose renewals (a third of it) fall among the idle reads below.
constexpr uint32_t kShortLeaseMs = 60;
constexpr uint32_t kLongLeaseMs = 600000;

void sleepUs(uint64_t us) {
    const timespec t{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    nanosleep(&t, nullptr);
}

// Observe opens (connect and a status read) alternating with drive opens
// that keep the outputs (the same, and the claim): the difference is what
// the claim adds. A bare exchange between them states one round trip.
void claimOpen(benchmark::State& state) {
    const int fd = bare().connect(kBoard);
    Samples observe, claimed, floor, asked;
    bool ok = fd >= 0;
    for (auto _ : state) {
        double totalMs = 0;
        for (int i = 0; i < kOpens && ok; ++i) {
            qmusb_board* board = nullptr;
            observe.add(1e3 *
                        msOf([&] { ok = qmusb_open(kBoard, QMUSB_OPEN_OBSERVE, &board) == 0; }));
            qmusb_close(board);
            if (!ok) break;
            board = nullptr;
            const double ms = msOf([&] {
                ok = qmusb_open(kBoard, QMUSB_OPEN_DRIVE | QMUSB_OPEN_KEEP_OUTPUTS, &board) == 0;
            });
            claimed.add(1e3 * ms);
            totalMs += ms;
            // The claim request alone, as an ask on the open handle after
            // an idle pace.
            sleepUs(6000);
            qmusb_holder holder;
            asked.add(1e3 * msOf([&] { ok = qmusb_claim_holder(board, &holder) == 0 && ok; }));
            qmusb_close(board);
            sleepUs(6000);
            floor.add(1e3 * msOf([&] { ok = BareDevices::exchange(fd) && ok; }));
        }
        state.SetIterationTime(totalMs / 1e3);
    }
    BareDevices::hangUp(fd);
    if (!ok) {
        state.SkipWithError(qmusb_last_error_message());
        return;
    }
    state.counters["qmusb_open_observe_us"] = observe.median();
    state.counters["qmusb_open_claimed_us"] = claimed.median();
    state.counters["qmusb_claim_adds_us"] = claimed.median() - observe.median();
    state.counters["qmusb_claim_request_us"] = asked.median();
    state.counters["qmusb_claim_request_round_trips"] = asked.median() / floor.median();
    state.counters["qmusb_claim_rest_us"] = claimed.median() - observe.median() - asked.median();
}

// Reads of an idle driver at uneven times, on a handle whose lease is
// renewed among them and on one whose lease never needs it.
void renewalsOnIdleReads(benchmark::State& state) {
    Samples renewing, steady;
    double renewalsPerS = 0;
    bool ok = true;
    for (auto _ : state) {
        double totalMs = 0;
        for (const uint32_t lease : {kShortLeaseMs, kLongLeaseMs}) {
            qmusb_claim claim;
            qmusb_claim_init(&claim);
            claim.lease_ms = lease;
            qmusb_board* board = nullptr;
            if (qmusb_open_claim(kBoard, QMUSB_OPEN_DRIVE | QMUSB_OPEN_KEEP_OUTPUTS, &claim,
                                 &board) != 0) {
                ok = false;
                break;
            }
            Samples& into = lease == kShortLeaseMs ? renewing : steady;
            const uint64_t before = requestsAnswered(kBoard);
            uint32_t random = 777;
            qmusb_state snapshot;
            double idleMs = 0;
            for (int i = 0; i < kIdleReads && ok; ++i) {
                random = random * 1103515245u + 12345u;
                // 25 to 45 ms: longer than a third of the short lease.
                const uint64_t idleUs = 25000 + (random >> 8) % 20000;
                sleepUs(idleUs);
                idleMs += static_cast<double>(idleUs) / 1e3;
                const double ms = msOf([&] { ok = qmusb_read(board, &snapshot) == 0; });
                into.add(1e3 * ms);
                totalMs += ms;
                idleMs += ms;
            }
            const uint64_t requests = requestsAnswered(kBoard) - before;
            if (lease == kShortLeaseMs) {
                renewalsPerS = static_cast<double>(requests - kIdleReads) / (idleMs / 1e3);
            }
            qmusb_close(board);
        }
        state.SetIterationTime(totalMs / 1e3);
    }
    if (!ok) {
        state.SkipWithError(qmusb_last_error_message());
        return;
    }
    state.counters["qmusb_idle_read_us"] = steady.median();
    state.counters["qmusb_idle_read_p99_us"] = steady.percentile(99);
    state.counters["qmusb_idle_read_renewing_us"] = renewing.median();
    state.counters["qmusb_idle_read_renewing_p99_us"] = renewing.percentile(99);
    state.counters["qmusb_renewals_per_s"] = renewalsPerS;
}

}  // namespace

void registerClaimBenchmarks(Phase phase) {
    add(phase, "QmusbClaimOpen", claimOpen)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    add(phase, "QmusbRenewalsOnIdleReads", renewalsOnIdleReads)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace bench
