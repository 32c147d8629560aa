/*
 * Registers a benchmark directly in the quiet phase, or wrapped for the load phase so that its
 * body runs beside background load. The wrapper adds the suffix to the counters only after the
 * body has filled them.
 */
#include "phase.h"

#include <chrono>
#include <thread>
#include <utility>

#include "load.h"

namespace bench {

namespace {

// Far above the longest benchmark; only a hung run meets it.
constexpr unsigned kLoadLimitSeconds = 180;
// The children are all running before the first sample.
constexpr auto kLoadSettle = std::chrono::milliseconds(200);

void runLoaded(benchmark::State& state, const std::function<void(benchmark::State&)>& run) {
    // Stays in scope until this function returns, so it outlives the whole run.
    BackgroundLoad load(kLoadLimitSeconds);
    if (!load.error().empty()) {
        state.SkipWithError(("no background load: " + load.error()).c_str());
        return;
    }
    std::this_thread::sleep_for(kLoadSettle);
    run(state);
    benchmark::UserCounters suffixed;
    // Map keys cannot be changed in place, so a renamed copy replaces the map: sleep5_ms becomes
    // sleep5_ms_load.
    for (auto& [name, counter] : state.counters) suffixed[name + kLoadSuffix] = counter;
    state.counters = std::move(suffixed);
}

}  // namespace

benchmark::internal::Benchmark* add(Phase phase, const std::string& name,
                                    std::function<void(benchmark::State&)> run) {
    if (phase == Phase::quiet) return benchmark::RegisterBenchmark(name.c_str(), std::move(run));
    return benchmark::RegisterBenchmark(
        (name + kLoadSuffix).c_str(),
        [run = std::move(run)](benchmark::State& state) { runLoaded(state, run); });
}

}  // namespace bench
