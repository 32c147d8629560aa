// The bare pauses of the platform layer that every other figure is stated
// against.
#include <benchmark/benchmark.h>

#include "benchmarks.h"
#include "phase.h"
#include "rig.h"
#include "samples.h"

namespace bench {

namespace {

void bareSleep(benchmark::State& state) {
    Samples five, one;
    for (auto _ : state) {
        const double ms = pauseMs({5});
        five.add(ms);
        one.add(pauseMs({1}));
        state.SetIterationTime(ms / 1e3);
    }
    state.counters["sleep5_ms"] = five.median();
    state.counters["sleep5_p99_ms"] = five.percentile(99);
    state.counters["sleep1_ms"] = one.median();
}

}  // namespace

void registerPauseBenchmarks(Phase phase) {
    add(phase, "Sleep", bareSleep)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace bench
