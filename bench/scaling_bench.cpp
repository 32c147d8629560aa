// Serving that scales with boards: 1, 2, 4 and 8 boards served by the one
// board server, each read back to back by a client thread of its own
// through a driver handle; the requests per second of all of them, and that
// against one board.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks.h"
#include "device.h"
#include "phase.h"
#include "rig.h"
#include "samples.h"

namespace bench {

namespace {

constexpr int kWidths[] = {1, 2, 4, 8};
// Rounds of every width in turn, so each sees the machine the others do;
// each width's figure is the median of its rounds.
constexpr int kRounds = 5;
constexpr auto kWindow = std::chrono::milliseconds(300);

// Requests per second that `boards` client threads carry together, or a
// negative number when a request failed or a board did not open.
double requestsPerSecond(int boards) {
    std::mutex mutex;
    std::condition_variable changed;
    int ready = 0;
    bool go = false;
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::vector<uint64_t> carried(static_cast<size_t>(boards), 0);
    std::vector<std::thread> clients;
    for (int n = 0; n < boards; ++n) {
        clients.emplace_back([&, n] {
            Device device(n);
            if (!device.open()) failed.store(true);
            {
                std::unique_lock<std::mutex> lock(mutex);
                ++ready;
                changed.notify_all();
                changed.wait(lock, [&] { return go; });
            }
            uint64_t count = 0;
            while (!stop.load() && device.open()) {
                if (!device.read()) failed.store(true);
                ++count;
            }
            carried[static_cast<size_t>(n)] = count;
        });
    }
    // Every handle open before the window starts.
    Clock::time_point start;
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return ready == boards; });
        start = Clock::now();
        go = true;
        changed.notify_all();
    }
    std::this_thread::sleep_for(kWindow);
    stop.store(true);
    for (std::thread& client : clients) client.join();
    const double seconds = msBetween(start, Clock::now()) / 1e3;
    if (failed.load()) return -1;
    uint64_t total = 0;
    for (uint64_t count : carried) total += count;
    return static_cast<double>(total) / seconds;
}

void scaling(benchmark::State& state) {
    std::vector<Samples> rates(std::size(kWidths));
    for (auto _ : state) {
        double windowMs = 0;
        for (int round = 0; round < kRounds; ++round) {
            for (size_t i = 0; i < std::size(kWidths); ++i) {
                double rate = 0;
                windowMs += msOf([&] { rate = requestsPerSecond(kWidths[i]); });
                if (rate < 0) {
                    state.SkipWithError(("a request failed with " + std::to_string(kWidths[i]) +
                                         " boards read at once")
                                            .c_str());
                    return;
                }
                rates[i].add(rate);
            }
        }
        state.SetIterationTime(windowMs / 1e3);
    }
    const double one = rates[0].median();
    for (size_t i = 0; i < std::size(kWidths); ++i) {
        const std::string width = std::to_string(kWidths[i]);
        state.counters["scaling_" + width + "_requests_per_s"] = rates[i].median();
        if (i > 0) state.counters["scaling_" + width + "_ratio"] = rates[i].median() / one;
    }
}

}  // namespace

void registerScalingBenchmarks(Phase phase) {
    add(phase, "Scaling", scaling)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}

}  // namespace bench
