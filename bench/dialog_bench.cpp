// The idle main dialog: QMUsbTest against a qmusb-sim board, its two 50 ms
// timers writing and reading, and the CPU time that costs it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "benchmarks.h"
#include "child_process.h"  // tests/support
#include "figures.h"
#include "phase.h"
#include "samples.h"

namespace bench {

namespace {

// CPU time arrives in whole clock ticks, so the window sets the resolution: at 100 ticks per
// second, one tick in 8 s is 0.125 percent.
constexpr auto kWindow = std::chrono::seconds(8);
constexpr auto kSettle = std::chrono::seconds(1);
constexpr auto kStartLimit = std::chrono::seconds(10);

// qmusb-sim prints a line for every packet it receives.
size_t lineCount(const std::string& path) {
    // Reads the whole file again at each call. A file that cannot be opened counts as 0 lines, and
    // a last line still lacking its newline is counted.
    std::ifstream file(path);
    size_t lines = 0;
    std::string line;
    while (std::getline(file, line)) ++lines;
    return lines;
}

// Polls every 20 ms until the condition holds or kStartLimit has passed. The condition is tested
// before the clock, so one that holds at once costs no sleep, and one that comes true during the
// last sleep still counts.
template <typename Ready>
bool waitFor(Ready ready) {
    const Clock::time_point deadline = Clock::now() + kStartLimit;
    while (!ready()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// User plus system CPU seconds the child has used so far; negative once it
// has ended or when unreadable.
double cpuSeconds(support_test::ChildProcess& child) {
    if (!child.running()) return -1;
    std::ifstream file("/proc/" + std::to_string(child.pid()) + "/stat");
    std::string line;
    if (!std::getline(file, line)) return -1;
    // Fields after the command name, which may itself hold spaces: state is
    // field 3, utime 14 and stime 15.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // The first word after the parenthesis is field 3, so n runs along with the field numbers and
    // the loop ends once stime is read.
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14) utime = std::stoull(field);
        if (n == 15) stime = std::stoull(field);
    }
    // Ticks become seconds here: 30 user and 10 system ticks at 100 per second give 0.4.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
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
        // mkdtemp replaces the X's in place. On failure path_ stays empty, which the caller tests
        // for and the destructor takes as nothing to remove.
        if (mkdtemp(name) != nullptr) path_ = name;
    }
    ~ScratchDir() {
        // The overload with an error_code reports failure through it, so a file that cannot be
        // removed does not throw out of the destructor.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the directory while the other object still refers to it.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

void measureIdleDialog(benchmark::State& state) {
    // Declared before the child processes and so destroyed after them: on every return path the
    // directory outlives both child objects.
    ScratchDir dir;
    if (dir.path().empty()) {
        state.SkipWithError("cannot make a directory under /tmp");
        return;
    }
    support_test::ChildOptions simOptions;
    simOptions.environment = support_test::environmentWith("XDG_RUNTIME_DIR", dir.path());
    simOptions.outputFile = dir.path() + "/sim.log";
    const std::string& simLog = simOptions.outputFile;
    support_test::ChildProcess simulator({QM_SIM_PATH, "--boards", "1"}, simOptions);
    const std::string socket = dir.path() + "/ezusb/EzUsb-0";
    struct stat st;
    // The socket's path appearing in the directory is the sign that the simulator is up.
    if (!waitFor([&] { return stat(socket.c_str(), &st) == 0; })) {
        state.SkipWithError("qmusb-sim does not serve its board");
        return;
    }
    // Baseline for the wait below, which wants more than 40 further lines: with a banner of 3
    // lines the log must reach 44.
    const size_t banner = lineCount(simLog);
    // Copying the options gives the dialog the same XDG_RUNTIME_DIR as the simulator; only the log
    // file differs.
    support_test::ChildOptions dialogOptions = simOptions;
    dialogOptions.outputFile = dir.path() + "/dialog.log";
    const std::string& dialogLog = dialogOptions.outputFile;
    support_test::ChildProcess dialog({QM_DIALOG_PATH}, dialogOptions);
    // The dialog is up once its timers reach the board.
    if (!waitFor([&] { return lineCount(simLog) > banner + 40 || !dialog.running(); }) ||
        !dialog.running()) {
        // Reached on time-out and also when the dialog has ended, which stops the wait early. The
        // first line of its log goes into the message as the likely reason.
        state.SkipWithError(("QMUsbTest did not come up: " + firstLine(dialogLog)).c_str());
        return;
    }
    std::this_thread::sleep_for(kSettle);

    double cpu = 0, wall = 0, requests = 0;
    for (auto _ : state) {
        const double cpuBefore = cpuSeconds(dialog);
        const size_t linesBefore = lineCount(simLog);
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(kWindow);
        const double cpuAfter = cpuSeconds(dialog);
        const size_t linesAfter = lineCount(simLog);
        wall = msBetween(start, Clock::now()) / 1e3;
        cpu = cpuAfter - cpuBefore;
        requests = static_cast<double>(linesAfter - linesBefore);
        state.SetIterationTime(wall);
        // A reading of -1 at either end makes the difference meaningless, so the run is reported
        // as an error before any counter is set.
        if (cpuBefore < 0 || cpuAfter < 0) {
            state.SkipWithError("QMUsbTest ended during the measurement");
            return;
        }
    }
    const char* platform = getenv("QT_QPA_PLATFORM");
    const char* display = getenv("DISPLAY");
    addNote(std::string("dialog ran on Qt platform ") + (platform ? platform : "default") +
            (display ? std::string(", DISPLAY ") + display : std::string()));
    // For example, 0.08 s of CPU time over 8 s of wall time is 1 percent.
    state.counters["dialog_cpu_percent"] = 100.0 * cpu / wall;
    state.counters["dialog_requests_per_s"] = requests / wall;
    // The dialog goes first, so that it does not lose its board while still running.
    dialog.stop();
    simulator.stop();
}

void idleDialog(benchmark::State& state) {
    try {
        measureIdleDialog(state);
    } catch (const std::runtime_error& e) {  // a program that does not start
        state.SkipWithError(e.what());
    }
}

}  // namespace

void registerDialogBenchmarks(Phase phase) {
    // One iteration is enough because the window itself is the sample; the time reported is the
    // one given to SetIterationTime, without start-up and settling.
    add(phase, "IdleDialog", idleDialog)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}

}  // namespace bench
