// The port calls: what each costs above its 5 ms pause, what a bare socket
// exchange costs there, and what the calls take from the heap.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "QuillmarUsb.h"
#include "alloc_count.h"
#include "benchmarks.h"
#include "phase.h"
#include "rig.h"
#include "samples.h"

namespace bench {

namespace {

constexpr int kBoard = 0;
constexpr DWORD kPortPauseMs = 5;

struct PortCall {
    const char* name;
    const char* figure;  // null: counted for allocations only
    std::function<void()> call;
};

const std::vector<PortCall>& portCalls() {
    static const std::vector<PortCall> calls = {
        {"ReadInput", "read_input",
         [] { benchmark::DoNotOptimize(QuillmarUsb_ReadInput(kBoard)); }},
        {"ReadInfo", "read_info", [] { benchmark::DoNotOptimize(QuillmarUsb_ReadInfo(kBoard)); }},
        {"WriteOutput", "write_output", [] { QuillmarUsb_WriteOutput(kBoard, 0x5AA5); }},
        {"WriteOutputEnable", "write_output_enable",
         [] { QuillmarUsb_WriteOutputEnable(kBoard, 0xFFFF); }},
        // The same path as ReadInput with another field.
        {"ReadOutput", nullptr, [] { benchmark::DoNotOptimize(QuillmarUsb_ReadOutput(kBoard)); }},
        {"ReadOutputEnable", nullptr,
         [] { benchmark::DoNotOptimize(QuillmarUsb_ReadOutputEnable(kBoard)); }},
    };
    return calls;
}

// Each call alternates with a bare pause, so both see the same machine.
void portOverhead(benchmark::State& state, const PortCall& port) {
    if (QuillmarUsb_Open(kBoard) != 1) {
        state.SkipWithError("board 0 does not open");
        return;
    }
    const int fd = bare().connect(kBoard);
    bool bareOk = fd >= 0;
    const uint64_t before = requestsAnswered(kBoard);
    Samples calls, floor, pauses;
    for (auto _ : state) {
        pauses.add(pauseMs({kPortPauseMs}));
        const double ms = msOf(port.call);
        calls.add(ms);
        floor.add(msOf([&] { bareOk = bareOk && bareCall(fd, {kPortPauseMs}); }));
        state.SetIterationTime(ms / 1e3);
    }
    const uint64_t requests = requestsAnswered(kBoard) - before;
    QuillmarUsb_Close(kBoard);
    BareDevices::hangUp(fd);
    if (requests != calls.size()) {
        state.SkipWithError("the board did not answer one request per call");
        return;
    }
    if (!bareOk) {
        state.SkipWithError("a bare socket exchange failed");
        return;
    }
    const std::string figure = port.figure;
    state.counters[figure + "_ms"] = calls.median();
    state.counters[figure + "_overhead_ms"] = calls.median() - pauses.median();
    state.counters[figure + "_floor_ms"] = floor.median() - pauses.median();
    state.counters[figure + "_overhead_ratio"] =
        (calls.median() - pauses.median()) / (floor.median() - pauses.median());
}

// Steady state: after a few calls of each kind, none may allocate.
void portAllocations(benchmark::State& state) {
    constexpr int kWarmUp = 5;
    if (QuillmarUsb_Open(kBoard) != 1) {
        state.SkipWithError("board 0 does not open");
        return;
    }
    // The counter must see the library's heap use at all: the descriptor
    // functions take their working buffer from the heap.
    char vendor[64] = {};
    const unsigned long descriptorAllocations =
        allocationsOf([&] { QuillmarUsb_GetVendor(kBoard, vendor); });
    for (const PortCall& port : portCalls()) {
        for (int i = 0; i < kWarmUp; ++i) port.call();
    }
    unsigned long allocations = 0;
    unsigned long calls = 0;
    for (auto _ : state) {
        for (const PortCall& port : portCalls()) {
            allocations += allocationsOf(port.call);
            ++calls;
        }
    }
    QuillmarUsb_Close(kBoard);
    if (descriptorAllocations == 0) {
        state.SkipWithError("the allocation counter does not see the library's allocations");
        return;
    }
    state.counters["library_allocs_per_port_call"] =
        static_cast<double>(allocations) / static_cast<double>(calls);
}

}  // namespace

void registerPortBenchmarks(Phase phase) {
    for (const PortCall& port : portCalls()) {
        if (port.figure == nullptr) continue;
        add(phase, port.name, [&port](benchmark::State& state) { portOverhead(state, port); })
            ->Iterations(200)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    add(phase, "PortAllocations", portAllocations)->Iterations(50)->Unit(benchmark::kMillisecond);
}

}  // namespace bench
