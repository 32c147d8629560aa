// The driver stand-in without the library's pauses: the round trip of one
// request to a virtual board beside that of a bare socket, how many one
// handle carries in a second, and what the client takes from the heap per
// request.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "alloc_count.h"
#include "benchmarks.h"
#include "ezusb/ioctl.h"
#include "rig.h"
#include "samples.h"

namespace bench {

namespace {

constexpr int kBoard = 7;
constexpr int kWarmUp = 100;

// A driver handle of our own, beside the library's.
class Device {
  public:
    explicit Device(int number) {
        char name[32];
        std::snprintf(name, sizeof name, EZUSB_DEVICE_NAME_FORMAT, number);
        handle_ =
            CreateFileA(name, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    ~Device() {
        if (open()) CloseHandle(handle_);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    bool open() const { return handle_ != INVALID_HANDLE_VALUE; }

    bool read() {
        DWORD returned = 0;
        return DeviceIoControl(handle_, EZUSB_IOCTL_BULK_READ, &statusPipe_, sizeof statusPipe_,
                               packet_, sizeof packet_, &returned, nullptr) &&
               returned == sizeof packet_;
    }

    bool write() {
        DWORD returned = 0;
        return DeviceIoControl(handle_, EZUSB_IOCTL_BULK_WRITE, &commandPipe_, sizeof commandPipe_,
                               command_, sizeof command_, &returned, nullptr) &&
               returned == sizeof command_;
    }

  private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    DWORD statusPipe_ = 1;
    DWORD commandPipe_ = 0;
    uint8_t packet_[64] = {};
    uint8_t command_[64] = {};
};

void roundTrip(benchmark::State& state) {
    Device device(kBoard);
    if (!device.open()) {
        state.SkipWithError("board 7 does not open");
        return;
    }
    bool ok = true;
    for (int i = 0; i < kWarmUp; ++i) ok = device.read() && device.write() && ok;

    Samples reads, writes;
    unsigned long allocations = 0;
    for (auto _ : state) {
        qm_alloc_count_begin();
        const double readMs = msOf([&] { ok = device.read() && ok; });
        const double writeMs = msOf([&] { ok = device.write() && ok; });
        allocations += qm_alloc_count_end();
        reads.add(readMs * 1e3);
        writes.add(writeMs * 1e3);
        state.SetIterationTime(readMs / 1e3);
    }

    // The bare exchanges back to back as well, so neither side's thread
    // waits for the other's.
    const int fd = bare().connect(kBoard);
    bool bareOk = fd >= 0;
    Samples bareExchanges;
    for (size_t i = 0; bareOk && i < reads.size(); ++i) {
        bareExchanges.add(1e3 * msOf([&] { bareOk = BareDevices::exchange(fd); }));
    }
    BareDevices::hangUp(fd);

    // Back to back on the one handle for a second.
    uint64_t carried = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    while (now - start < std::chrono::seconds(1)) {
        ok = device.read() && ok;
        ++carried;
        now = Clock::now();
    }
    rig().server().board(kBoard).clearLog();
    if (!ok || !bareOk) {
        state.SkipWithError(ok ? "a bare socket exchange failed" : "a request to board 7 failed");
        return;
    }
    state.counters["driver_round_trip_us"] = reads.median();
    state.counters["driver_round_trip_p99_us"] = reads.percentile(99);
    state.counters["driver_round_trip_floor_us"] = bareExchanges.median();
    state.counters["driver_write_round_trip_us"] = writes.median();
    state.counters["driver_requests_per_s"] =
        static_cast<double>(carried) / (msBetween(start, now) / 1e3);
    state.counters["client_allocs_per_request"] =
        static_cast<double>(allocations) / static_cast<double>(reads.size() + writes.size());
}

}  // namespace

void registerDriverBenchmarks() {
    benchmark::RegisterBenchmark("DriverRoundTrip", roundTrip)
        ->Iterations(5000)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace bench
