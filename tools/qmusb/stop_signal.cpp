#include "stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <initializer_list>

namespace qmcli {

namespace {

std::atomic<bool> stopFlag{false};
std::atomic<bool> outputsHeld{false};
std::atomic<int> signalsSeen{0};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free count");

const char kStillLettingGo[] =
    "qmusb: still letting go of the board; it ends when the outputs are disabled\n";

// The self-pipe: the handler writes a byte, nobody reads it, so it stays
// readable for every later wait.
int stopPipe[2] = {-1, -1};

extern "C" void onStopSignal(int number) {
    const int saved = errno;
    stopFlag.store(true);
    if (signalsSeen.fetch_add(1) >= 1) {
        if (!outputsHeld.load()) {
            // Nothing to let go: a second signal ends the program at once.
            signal(number, SIG_DFL);
            raise(number);
        }
        [[maybe_unused]] const ssize_t n =
            write(STDERR_FILENO, kStillLettingGo, sizeof kStillLettingGo - 1);
    }
    if (stopPipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(stopPipe[1], &byte, 1);
    }
    errno = saved;
}

}  // namespace

void installStopHandlers() {
    if (stopPipe[0] < 0 && pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        stopPipe[0] = stopPipe[1] = -1;  // the flag alone still works, checked between waits
    }
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Not reset after the first: while outputs are held a second signal (a
    // closed terminal sends two SIGHUPs) must not cut the let-go short.
    action.sa_flags = 0;
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(number, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
}

void holdOutputs(bool held) {
    outputsHeld.store(held);
}

bool stopRequested() {
    return stopFlag.load();
}

int stopFd() {
    return stopPipe[0];
}

Wait waitReadable(int fd, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const bool limited = timeout.count() >= 0;
    const Clock::time_point end = Clock::now() + (limited ? timeout : Clock::duration::zero());
    while (true) {
        if (stopRequested()) {
            return Wait::kStopped;
        }
        int left = -1;
        if (limited) {
            const auto remaining =
                std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
            left = remaining > 0 ? static_cast<int>(std::min<long long>(remaining, 1 << 30)) : 0;
        }
        // Without the self-pipe a stop is seen within this step.
        if (stopPipe[0] < 0 && (left < 0 || left > 50)) {
            left = 50;
        }
        pollfd fds[2] = {{stopPipe[0], POLLIN, 0}, {fd, POLLIN, 0}};
        const int n = poll(fds, 2, left);
        if (stopRequested()) {
            return Wait::kStopped;
        }
        if (n > 0 && fds[1].revents != 0) {
            return Wait::kReady;
        }
        if (n == 0 && limited && Clock::now() >= end) {
            return Wait::kTimedOut;
        }
    }
}

bool sleepUnlessStopped(std::chrono::milliseconds duration) {
    return waitReadable(-1, duration) != Wait::kStopped;
}

}  // namespace qmcli
