// libqmusb: a read after an idle pace against the bare socket exchange,
// edge event latency and brackets against input changes made at known
// times, the CPU of one and of eight boards watched by one process beside
// the same polls done bare, and heap allocations per read and per event.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "alloc_count.h"
#include "benchmarks.h"
#include "device.h"
#include "phase.h"
#include "qmusb.h"
#include "rig.h"
#include "samples.h"

namespace bench {

namespace {

constexpr int kReadBoard = 5;
constexpr int kEventBoard = 6;
// A bare socket of its own for the exchange with our safeties.
constexpr int kGuardedBare = 7;
constexpr uint32_t kPaceUs = 5000;  // the default
constexpr int kReads = 300;
constexpr int kEvents = 200;
constexpr auto kWatchWindow = std::chrono::seconds(3);

uint64_t nowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

void sleepUs(uint64_t us) {
    const timespec t{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    nanosleep(&t, nullptr);
}

// CPU time of this process's threads in seconds: those of the library's
// watches (named qmusb-watch...) and all the others (the in-process server).
struct ThreadCpu {
    double watches = 0;
    double others = 0;
};

ThreadCpu threadCpu() {
    ThreadCpu cpu;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return cpu;
    while (dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        const std::string dir = std::string("/proc/self/task/") + e->d_name;
        char name[32] = {};
        unsigned long long runNs = 0;
        FILE* comm = std::fopen((dir + "/comm").c_str(), "r");
        FILE* stat = std::fopen((dir + "/schedstat").c_str(), "r");
        if (comm != nullptr && std::fgets(name, sizeof name, comm) != nullptr && stat != nullptr &&
            std::fscanf(stat, "%llu", &runNs) == 1) {
            (std::strncmp(name, "qmusb-watch", 11) == 0 ? cpu.watches : cpu.others) +=
                static_cast<double>(runNs) / 1e9;
        }
        if (comm != nullptr) std::fclose(comm);
        if (stat != nullptr) std::fclose(stat);
    }
    closedir(tasks);
    return cpu;
}

double cpuSeconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A read after an idle pace, alternating with a bare exchange, the same
// with our safeties, and a read through the driver stand-in after the same
// idle time, so all meet a thread woken as cold.
void readAfterIdlePace(benchmark::State& state) {
    qmusb_board* board = nullptr;
    if (qmusb_open(kReadBoard, QMUSB_OPEN_OBSERVE, &board) != 0) {
        state.SkipWithError(qmusb_last_error_message());
        return;
    }
    const int fd = bare().connect(kReadBoard);
    const int guardedFd = bare().connect(kGuardedBare);
    Device driver(kReadBoard);
    Samples reads, floor, guarded, driverReads;
    reads.reserve(kReads);
    floor.reserve(kReads);
    guarded.reserve(kReads);
    driverReads.reserve(kReads);
    bool ok = fd >= 0 && BareDevices::guard(guardedFd) && driver.open();
    unsigned long allocations = 0;
    qmusb_state snapshot;
    for (int i = 0; i < 20; ++i) ok = qmusb_read(board, &snapshot) == 0 && ok;
    for (auto _ : state) {
        double totalMs = 0;
        for (int i = 0; i < kReads && ok; ++i) {
            sleepUs(kPaceUs + 200);
            qm_alloc_count_begin();
            const double ms = msOf([&] { ok = qmusb_read(board, &snapshot) == 0 && ok; });
            allocations += qm_alloc_count_end();
            reads.add(ms * 1e3);
            totalMs += ms;
            sleepUs(kPaceUs + 200);
            floor.add(1e3 * msOf([&] { ok = BareDevices::exchange(fd) && ok; }));
            sleepUs(kPaceUs + 200);
            guarded.add(1e3 * msOf([&] { ok = BareDevices::guardedExchange(guardedFd) && ok; }));
            sleepUs(kPaceUs + 200);
            driverReads.add(1e3 * msOf([&] { ok = driver.read() && ok; }));
        }
        state.SetIterationTime(totalMs / 1e3);
    }
    BareDevices::hangUp(fd);
    BareDevices::hangUp(guardedFd);
    qmusb_close(board);
    if (!ok) {
        state.SkipWithError("a read or a bare exchange failed");
        return;
    }
    state.counters["qmusb_read_idle_us"] = reads.median();
    state.counters["qmusb_read_idle_floor_us"] = floor.median();
    state.counters["qmusb_read_idle_ratio"] = reads.median() / floor.median();
    state.counters["qmusb_read_idle_safeties_us"] = guarded.median() - floor.median();
    state.counters["qmusb_read_idle_guarded_ratio"] = reads.median() / guarded.median();
    state.counters["qmusb_read_idle_driver_us"] = driverReads.median();
    state.counters["qmusb_allocs_per_read"] =
        static_cast<double>(allocations) / static_cast<double>(reads.size());
}

// Input changes at known times, each a random time after the last event so
// it falls anywhere in the poll cycle; latency from the change until
// qmusb_read_events returns the event.
void eventLatency(benchmark::State& state) {
    board::VirtualBoard& wired = rig().server().board(kEventBoard);
    wired.setInputs(0);
    wired.setWiring(board::Wiring::Manual);
    qmusb_board* board = nullptr;
    if (qmusb_open(kEventBoard, QMUSB_OPEN_OBSERVE, &board) != 0 ||
        qmusb_watch(board, 0x0001, QMUSB_EDGE_BOTH, 0) != 0) {
        state.SkipWithError(qmusb_last_error_message());
        qmusb_close(board);
        wired.setWiring(board::Wiring::Loopback);
        return;
    }
    Samples latency;
    latency.reserve(kEvents);
    uint64_t misses = 0;
    uint64_t lost = 0;
    unsigned long allocations = 0;
    bool ok = true;
    uint32_t random = 12345;
    uint16_t level = 0;
    for (auto _ : state) {
        double totalMs = 0;
        for (int i = 0; i < kEvents + 5 && ok; ++i) {
            const bool warm = i >= 5;
            if (warm && i == 5) qm_alloc_count_all_begin();
            random = random * 1103515245u + 12345u;
            sleepUs(2000 + (random >> 8) % (2 * kPaceUs));
            level ^= 1;
            const uint64_t from = nowNs();
            wired.setInputs(level);
            const uint64_t to = nowNs();
            qmusb_event event;
            const int n = qmusb_read_events(board, &event, 1, 1000);
            const uint64_t back = nowNs();
            if (n != 1 || event.kind == QMUSB_EVENT_GONE) {
                ok = false;
                break;
            }
            if (!warm) continue;
            const double ms = static_cast<double>(back - from) / 1e6;
            latency.add(ms);
            totalMs += ms;
            misses += event.before_ns > to || event.after_ns < from ? 1 : 0;
            lost += event.lost;
        }
        allocations = qm_alloc_count_all_end();
        state.SetIterationTime(totalMs / 1e3);
    }
    qmusb_close(board);
    wired.setWiring(board::Wiring::Loopback);
    if (!ok) {
        state.SkipWithError("an event did not come");
        return;
    }
    const double paceMs = kPaceUs / 1e3;
    state.counters["qmusb_event_latency_ms"] = latency.median();
    state.counters["qmusb_event_latency_paces"] = latency.median() / paceMs;
    state.counters["qmusb_event_latency_p99_paces"] = latency.percentile(99) / paceMs;
    state.counters["qmusb_event_bracket_misses"] = static_cast<double>(misses + lost);
    state.counters["qmusb_allocs_per_event"] =
        static_cast<double>(allocations) / static_cast<double>(latency.size());
}

// What this process spent over a window: all its threads, and the
// library's watch threads among them, in per cent of one core.
struct CpuShare {
    double percent = 0;
    double watchPercent = 0;
    double wallS = 0;
};

template <typename F>
CpuShare cpuDuring(F&& wait) {
    const double cpu = cpuSeconds();
    const ThreadCpu threads = threadCpu();
    const Clock::time_point start = Clock::now();
    wait();
    CpuShare share;
    share.wallS = msBetween(start, Clock::now()) / 1e3;
    share.percent = (cpuSeconds() - cpu) / share.wallS * 100;
    share.watchPercent = (threadCpu().watches - threads.watches) / share.wallS * 100;
    return share;
}

// `count` boards watched at the default pace by this process, which also
// serves them, for one window. False when a board did not open, watch or
// keep watching.
bool watchWindow(int count, CpuShare* share, double* pollsPerS) {
    qmusb_board* boards[kBoards] = {};
    bool ok = true;
    for (int n = 0; n < count && ok; ++n) {
        ok = qmusb_open(n, QMUSB_OPEN_OBSERVE, &boards[n]) == 0 &&
             qmusb_watch(boards[n], 0xFFFF, QMUSB_EDGE_BOTH, 0) == 0;
    }
    uint64_t before[kBoards];
    for (int n = 0; n < count; ++n) before[n] = requestsAnswered(n);
    if (ok) *share = cpuDuring([] { std::this_thread::sleep_for(kWatchWindow / 2); });
    uint64_t total = 0;
    for (int n = 0; n < count; ++n) total += requestsAnswered(n) - before[n];
    if (ok) *pollsPerS = static_cast<double>(total) / share->wallS / count;
    for (int n = 0; n < count; ++n) {
        qmusb_event event;
        // Still watching: no error, no end of the stream.
        ok = boards[n] != nullptr && qmusb_read_events(boards[n], &event, 1, 0) >= 0 && ok;
        qmusb_close(boards[n]);
    }
    return ok;
}

// The same polls done bare for one window: a thread per board waking at the
// pace, a request and its answer on a bare socket, answered by a bare
// server thread.
bool barePollWindow(int count, CpuShare* share) {
    int fds[kBoards];
    bool ok = true;
    for (int n = 0; n < count; ++n) {
        fds[n] = bare().connect(n);
        ok = fds[n] >= 0 && ok;
    }
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::vector<std::thread> pollers;
    if (ok) {
        for (int n = 0; n < count; ++n) {
            pollers.emplace_back([&, fd = fds[n]] {
                uint64_t next = nowNs();
                while (!stop.load(std::memory_order_relaxed)) {
                    next += uint64_t{kPaceUs} * 1000u;
                    const timespec at{static_cast<time_t>(next / 1000000000u),
                                      static_cast<long>(next % 1000000000u)};
                    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
                    if (!BareDevices::exchange(fd)) failed.store(true);
                    next = nowNs();
                }
            });
        }
        *share = cpuDuring([] { std::this_thread::sleep_for(kWatchWindow / 2); });
    }
    stop.store(true);
    for (std::thread& t : pollers) t.join();
    for (int n = 0; n < count; ++n) BareDevices::hangUp(fds[n]);
    return ok && !failed.load();
}

// One board watched, eight boards watched and the eight boards' polls done
// bare, in turn, twice: the CPU of each (client and server) per wall time.
void watchBoards(benchmark::State& state) {
    constexpr int kRounds = 2;
    CpuShare one[kRounds], eight[kRounds], floor[kRounds];
    double onePolls[kRounds] = {}, eightPolls[kRounds] = {};
    bool ok = true;
    for (auto _ : state) {
        double wallS = 0;
        for (int i = 0; i < kRounds && ok; ++i) {
            ok = watchWindow(1, &one[i], &onePolls[i]) && ok;
            ok = watchWindow(kBoards, &eight[i], &eightPolls[i]) && ok;
            ok = barePollWindow(kBoards, &floor[i]) && ok;
            wallS += one[i].wallS + eight[i].wallS + floor[i].wallS;
        }
        state.SetIterationTime(wallS);
    }
    if (!ok) {
        state.SkipWithError("a board did not open or watch, or a bare poll failed");
        return;
    }
    auto mean = [](const CpuShare* shares, double CpuShare::*field) {
        double sum = 0;
        for (int i = 0; i < kRounds; ++i) sum += shares[i].*field;
        return sum / kRounds;
    };
    const double onePercent = mean(one, &CpuShare::percent);
    const double eightPercent = mean(eight, &CpuShare::percent);
    state.counters["qmusb_watch1_cpu_percent"] = onePercent;
    state.counters["qmusb_watch8_cpu_percent"] = eightPercent;
    state.counters["qmusb_watch8_cpu_floor_percent"] = mean(floor, &CpuShare::percent);
    state.counters["qmusb_watch8_client_cpu_percent"] = mean(eight, &CpuShare::watchPercent);
    state.counters["qmusb_watch8_polls_per_s"] = (eightPolls[0] + eightPolls[1]) / kRounds;
    state.counters["qmusb_watch8_per_watch1"] = eightPercent / onePercent;
}

}  // namespace

void registerQmusbBenchmarks(Phase phase) {
    add(phase, "QmusbReadAfterIdlePace", readAfterIdlePace)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    add(phase, "QmusbEventLatency", eventLatency)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    add(phase, "QmusbWatch", watchBoards)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
