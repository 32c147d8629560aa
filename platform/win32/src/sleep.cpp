// Sleep: an absolute deadline on the monotonic clock, so a signal neither
// shortens nor stretches the pause, and the thread really sleeps.
#include <sched.h>
#include <time.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "no_destroy.h"
#include "win32/testing.h"

namespace win32::detail {

namespace {

// What a SleepRecorder collects; off unless a test made one.
struct SleepLog {
    // Lets Sleep skip the mutex while no recorder exists. It changes only under the mutex, so a
    // check made with the lock held is final.
    std::atomic<bool> on{false};
    std::mutex mutex;
    std::vector<DWORD> pauses;
};

SleepLog& sleepLog() {
    static NoDestroy<SleepLog> instance;
    return instance.get();
}

}  // namespace

}  // namespace win32::detail

namespace win32::testing {

SleepRecorder::SleepRecorder() {
    detail::SleepLog& log = detail::sleepLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.pauses.clear();
    log.on.store(true);
}

SleepRecorder::~SleepRecorder() {
    detail::SleepLog& log = detail::sleepLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.on.store(false);
    // clear() would keep the vector's capacity; swapping with a temporary frees the buffer, as the
    // log itself is never destroyed.
    std::vector<DWORD>().swap(log.pauses);
}

std::vector<DWORD> SleepRecorder::pauses() const {
    detail::SleepLog& log = detail::sleepLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.pauses;
}

void SleepRecorder::clear() {
    detail::SleepLog& log = detail::sleepLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.pauses.clear();
}

}  // namespace win32::testing

using namespace win32::detail;

extern "C" void WINAPI Sleep(DWORD milliseconds) {
    SleepLog& log = sleepLog();
    if (log.on.load()) {
        std::lock_guard<std::mutex> lock(log.mutex);
        // Checked again under the lock: the recorder may have gone since the first check, and a
        // late entry would refill the emptied list.
        if (log.on.load()) log.pauses.push_back(milliseconds);
    }
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // tv_nsec must stay below one second or clock_nanosleep refuses the deadline. 1500 ms from
    // 10.7 s gives 11 s and 1200000000 ns, carried to 12 s and 200000000 ns. Both parts are below
    // a second, so one carry is enough.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}
