// Open, Close, CloseAll and Find with eight boards: what each costs above
// the pauses it is bound to take, per bulk request it sends, and what the
// same sequence costs on bare sockets.
#include <benchmark/benchmark.h>

#include <string>

#include "QuillmarUsb.h"
#include "benchmarks.h"
#include "phase.h"
#include "rig.h"
#include "samples.h"

namespace bench {

namespace {

// These counts are used twice: as the divisor for the per-request figures and as the exact number
// of requests the boards must have answered per call. A driver that sends more or fewer makes the
// benchmark end in an error instead of a figure.
constexpr int kOpenRequests = 2;
constexpr int kCloseRequests = 2;
constexpr int kCloseAllRequests = 2 * kBoards;
constexpr int kFindRequests = 2 * kBoards;  // each probed board is closed again

// The per-board counts are running totals, so callers take this before and after and use the
// difference.
uint64_t answeredByAll() {
    uint64_t total = 0;
    for (int n = 0; n < kBoards; ++n) total += requestsAnswered(n);
    return total;
}

// `floor`: the same sequence on bare sockets, alternating with the calls.
void stateFigures(benchmark::State& state, const char* figure, const Samples& calls,
                  const Samples& floor, const Samples& pauses, int requests) {
    const std::string name = figure;
    state.counters[name + "_ms"] = calls.median();
    // Medians are subtracted, not paired samples. With calls at 12 ms, pauses at 10 ms and 2
    // requests, the overhead is 1 ms per request.
    state.counters[name + "_overhead_per_request_ms"] =
        (calls.median() - pauses.median()) / requests;
    state.counters[name + "_floor_per_request_ms"] = (floor.median() - pauses.median()) / requests;
}

// Find's and CloseAll's sequence for every board on bare sockets: an open
// where Find opens, then what Close sends, then the hang-up.
double bareSweepMs(bool opens, const int* open, bool* ok) {
    return msOf([&] {
        for (int n = 0; n < kBoards; ++n) {
            // bareClose stands before *ok so that a failure on one board does not short-circuit
            // the closing of the later ones. A false *ok stays false.
            const int fd = opens ? bare().connect(n) : open[n];
            *ok = fd >= 0 && bareClose(fd) && *ok;
        }
    });
}

// Open of a closed board, then Close of the open one.
void openClose(benchmark::State& state) {
    // Starts from a closed board 0, the state each pass leaves behind, so the first Open does the
    // same work as the rest.
    QuillmarUsb_CloseAll();
    const uint64_t before = requestsAnswered(0);
    Samples opens, openFloor, openPauses, closes, closeFloor, closePauses;
    bool opened = true;
    bool bareOk = true;
    for (auto _ : state) {
        // Pauses, driver calls and bare exchanges take turns within each pass, so a change in
        // machine speed touches all three sample sets.
        openPauses.add(pauseMs({5, 5, 1}));
        const double ms = msOf([&] { opened = opened && QuillmarUsb_Open(0) == 1; });
        opens.add(ms);
        // Declared outside the lambda because the close floor further down hangs up this same
        // socket.
        int fd = -1;
        openFloor.add(msOf([&] {
            fd = bare().connect(0);
            bareOk = fd >= 0 && bareCall(fd, {5}) && bareCall(fd, {5, 1}) && bareOk;
        }));
        closePauses.add(pauseMs({5, 5}));
        closes.add(msOf([] { QuillmarUsb_Close(0); }));
        closeFloor.add(msOf([&] { bareOk = fd >= 0 && bareClose(fd) && bareOk; }));
        // Only the Open time becomes the iteration time; Close shows up in the counters alone.
        state.SetIterationTime(ms / 1e3);
    }
    const uint64_t requests = requestsAnswered(0) - before;
    // 100 passes must give (2 + 2) * 100 = 400 requests. The span covers the bare exchanges as
    // well, so the check relies on requestsAnswered leaving those out.
    if (!opened || requests != (kOpenRequests + kCloseRequests) * opens.size()) {
        state.SkipWithError("board 0 did not open, or did not get its writes");
        return;
    }
    if (!bareOk) {
        state.SkipWithError("a bare socket exchange failed");
        return;
    }
    stateFigures(state, "open", opens, openFloor, openPauses, kOpenRequests);
    stateFigures(state, "close", closes, closeFloor, closePauses, kCloseRequests);
}

void closeAll(benchmark::State& state) {
    Samples calls, floor, pauses;
    bool opened = true;
    bool bareOk = true;
    uint64_t requests = 0;
    for (auto _ : state) {
        // Opening the boards and connecting the bare sockets happens before any timing, so both
        // sweeps measure closing only.
        for (int n = 0; n < kBoards; ++n) opened = opened && QuillmarUsb_Open(n) == 1;
        int fds[kBoards];
        for (int n = 0; n < kBoards; ++n) {
            fds[n] = bare().connect(n);
            bareOk = fds[n] >= 0 && bareCall(fds[n], {5}) && bareOk;
        }
        pauses.add(pauseMs(2 * kBoards, 5));
        const uint64_t before = answeredByAll();
        const double ms = msOf([] { QuillmarUsb_CloseAll(); });
        // Summed around CloseAll alone, since the opens in each pass send requests of their own.
        requests += answeredByAll() - before;
        calls.add(ms);
        floor.add(bareSweepMs(false, fds, &bareOk));
        state.SetIterationTime(ms / 1e3);
    }
    if (!opened || requests != kCloseAllRequests * calls.size()) {
        state.SkipWithError("a board did not open, or CloseAll did not write to each");
        return;
    }
    if (!bareOk) {
        state.SkipWithError("a bare socket exchange failed");
        return;
    }
    stateFigures(state, "close_all", calls, floor, pauses, kCloseAllRequests);
}

// Every slot closed: Find probes all eight.
void find(benchmark::State& state) {
    QuillmarUsb_CloseAll();
    const uint64_t before = answeredByAll();
    Samples calls, floor, pauses;
    bool counted = true;
    bool bareOk = true;
    for (auto _ : state) {
        pauses.add(pauseMs(2 * kBoards, 5));
        const double ms = msOf([&] { counted = counted && QuillmarUsb_Find() == kBoards; });
        calls.add(ms);
        // Connects inside the timed sweep, as Find does; with opens true the null array is never
        // read.
        floor.add(bareSweepMs(true, nullptr, &bareOk));
        state.SetIterationTime(ms / 1e3);
    }
    // With eight boards each Find must account for 16 requests, 640 over 40 passes.
    if (!counted || answeredByAll() - before != kFindRequests * calls.size()) {
        state.SkipWithError("Find did not count and probe the eight boards");
        return;
    }
    if (!bareOk) {
        state.SkipWithError("a bare socket exchange failed");
        return;
    }
    stateFigures(state, "find8", calls, floor, pauses, kFindRequests);
}

}  // namespace

void registerLifecycleBenchmarks(Phase phase) {
    // The iteration count is fixed and the time comes from SetIterationTime, so the pauses and
    // bare exchanges in the loop stay out of the reported time.
    add(phase, "OpenClose", openClose)
        ->Iterations(100)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    add(phase, "CloseAll", closeAll)
        ->Iterations(30)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    add(phase, "Find8", find)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace bench
