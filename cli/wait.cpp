// qmusb wait BOARD --mask HEX: one interrupt wait through the library.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "QuillmarUsb.h"
#include "arguments.h"
#include "board.h"
#include "commands.h"
#include "stop_signal.h"
#include "text.h"

namespace qmusb {

namespace {

const char help[] =
    "Usage: qmusb wait BOARD --mask HEX [--timeout DURATION]\n"
    "Waits, through the library's interrupt wait, until an input line of BOARD\n"
    "(0 to 7) under the mask is 1, and prints the status and its lines:\n"
    "  status 0x0004 lines 2\n"
    "A line that is already 1 ends the wait at once.\n"
    "\n"
    "  --mask HEX            the lines to wait for (required)\n"
    "  --timeout DURATION    give up after DURATION (500ms, 10s, 2m); default:\n"
    "                        wait until Ctrl+C or SIGTERM\n"
    "  -h, --help            this text\n"
    "\n"
    "The library polls the inputs about 190 times a second. Opening the board\n"
    "enables its outputs at 0; closing it clears and disables them. Exit status\n"
    "0 when a line came, 1 on a time-out, Ctrl+C, or a board that does not answer.\n";

// The library's wait blocks its caller, so it runs on a thread of its own;
// disarming the board ends it (its poll thread stops within one pass).
class InterruptWait {
  public:
    explicit InterruptWait(int board)
        : board_(board), thread_([this] {
              const uint16_t status = QuillmarUsb_WaitForIntr(board_, 0);
              std::lock_guard<std::mutex> lock(mutex_);
              status_ = status;
              done_.notify_all();
          }) {}
    ~InterruptWait() { finish(); }

    // The status, once the wait ended within `limit`.
    std::optional<uint16_t> waitFor(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait_for(lock, limit, [this] { return status_.has_value(); });
        return status_;
    }

    // Disarms the board and returns the wait's status.
    uint16_t finish() {
        if (thread_.joinable()) {
            QuillmarUsb_WriteIntrEnable(board_, 0);
            thread_.join();
        }
        return status_.value_or(0);
    }

  private:
    int board_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<uint16_t> status_;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace

int runWait(int argc, char** argv) {
    if (helpAsked(argc, argv, help)) {
        return kExitDone;
    }
    std::optional<uint16_t> mask;
    std::optional<std::chrono::milliseconds> timeout;
    const option longOptions[] = {{"mask", required_argument, nullptr, 'm'},
                                  {"timeout", required_argument, nullptr, 't'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    const auto arguments = parseOptions(argc, argv, "h", longOptions, [&](int c, const char* v) {
        if (c == 'm') {
            mask = parseWord(v, "mask");
        } else if (c == 't') {
            timeout = parseDuration(v, "timeout");
        }
    });
    expectArguments(arguments, 1, "BOARD");
    const int number = parseBoard(arguments[0]);
    if (!mask) {
        throw UsageError("--mask is required: the lines to wait for");
    }
    if (*mask == 0) {
        throw UsageError("mask 0x0000 waits for no line");
    }

    OpenBoard board(number);
    if (!board.isOpen()) {
        reportNoBoard(number);
        return kExitFailed;
    }
    QuillmarUsb_WriteIntrMask(number, *mask);
    QuillmarUsb_ClearIntrStatus(number);
    QuillmarUsb_WriteIntrEnable(number, 1);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    uint16_t status = 0;
    {
        InterruptWait wait(number);
        while (!stopRequested() && Clock::now() < end &&
               !wait.waitFor(std::chrono::milliseconds(20))) {
        }
        // A line that came as the time ran out still counts.
        status = wait.finish();
    }
    board.close();

    // A status is the input word under the mask; anything else outside the
    // mask is the library's "no poll thread" answer.
    if (status != 0 && (status & ~*mask) == 0) {
        writeOut("status " + hexWord(status) + " lines " + lineList(status) + "\n");
        return kExitDone;
    }
    if (status != 0) {
        std::fputs("qmusb: the library could not start its poll thread\n", stderr);
    } else if (timeout && !stopRequested()) {
        std::fprintf(stderr, "qmusb: no line under mask %s came within %s\n",
                     hexWord(*mask).c_str(), formatDuration(*timeout).c_str());
    }
    return kExitFailed;
}

}  // namespace qmusb
