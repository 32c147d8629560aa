// The idle main dialog: QMUsbTest against a qmusb-sim board, its two 50 ms
// timers writing and reading, and the CPU time that costs it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "benchmarks.h"
#include "child_process.h"
#include "figures.h"
#include "samples.h"

namespace bench {

namespace {

constexpr auto kWindow = std::chrono::seconds(8);
constexpr auto kSettle = std::chrono::seconds(1);
constexpr auto kStartLimit = std::chrono::seconds(10);

// qmusb-sim prints a line for every packet it receives.
size_t lineCount(const std::string& path) {
    std::ifstream file(path);
    size_t lines = 0;
    std::string line;
    while (std::getline(file, line)) ++lines;
    return lines;
}

template <typename Ready>
bool waitFor(Ready ready) {
    const Clock::time_point deadline = Clock::now() + kStartLimit;
    while (!ready()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string firstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// A private device directory for the two programs.
class ScratchDir {
  public:
    ScratchDir() {
        char name[] = "/tmp/qm-bench-XXXXXX";
        if (mkdtemp(name) != nullptr) path_ = name;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

void idleDialog(benchmark::State& state) {
    ScratchDir dir;
    if (dir.path().empty()) {
        state.SkipWithError("cannot make a directory under /tmp");
        return;
    }
    const auto environment = environmentWith("XDG_RUNTIME_DIR", dir.path());
    const std::string simLog = dir.path() + "/sim.log";
    const std::string dialogLog = dir.path() + "/dialog.log";
    ChildProcess sim(QM_SIM_PATH, {"--boards", "1"}, environment, simLog);
    const std::string socket = dir.path() + "/ezusb/EzUsb-0";
    struct stat st;
    if (!waitFor([&] { return stat(socket.c_str(), &st) == 0; })) {
        state.SkipWithError("qmusb-sim does not serve its board");
        return;
    }
    const size_t banner = lineCount(simLog);
    ChildProcess dialog(QM_DIALOG_PATH, {}, environment, dialogLog);
    // The dialog is up once its timers reach the board.
    if (!waitFor([&] { return lineCount(simLog) > banner + 40 || !dialog.running(); }) ||
        !dialog.running()) {
        state.SkipWithError(("QMUsbTest did not come up: " + firstLine(dialogLog)).c_str());
        return;
    }
    std::this_thread::sleep_for(kSettle);

    double cpu = 0, wall = 0, requests = 0;
    for (auto _ : state) {
        const double cpuBefore = dialog.cpuSeconds();
        const size_t linesBefore = lineCount(simLog);
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(kWindow);
        const double cpuAfter = dialog.cpuSeconds();
        const size_t linesAfter = lineCount(simLog);
        wall = msBetween(start, Clock::now()) / 1e3;
        cpu = cpuAfter - cpuBefore;
        requests = static_cast<double>(linesAfter - linesBefore);
        state.SetIterationTime(wall);
        if (cpuBefore < 0 || cpuAfter < 0) {
            state.SkipWithError("QMUsbTest ended during the measurement");
            return;
        }
    }
    const char* platform = getenv("QT_QPA_PLATFORM");
    const char* display = getenv("DISPLAY");
    addNote(std::string("dialog ran on Qt platform ") + (platform ? platform : "default") +
            (display ? std::string(", DISPLAY ") + display : std::string()));
    state.counters["dialog_cpu_percent"] = 100.0 * cpu / wall;
    state.counters["dialog_requests_per_s"] = requests / wall;
}

}  // namespace

void registerDialogBenchmarks() {
    benchmark::RegisterBenchmark("IdleDialog", idleDialog)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
}

}  // namespace bench
