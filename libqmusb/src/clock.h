// The one clock of the library: CLOCK_MONOTONIC in nanoseconds, the time of
// every bracket, pace and deadline.
#pragma once

#include <time.h>

#include <cstdint>

namespace qmusb {

inline uint64_t nowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

inline timespec toTimespec(uint64_t ns) {
    timespec t;
    t.tv_sec = static_cast<time_t>(ns / 1000000000u);
    t.tv_nsec = static_cast<long>(ns % 1000000000u);
    return t;
}

// Sleeps until `deadlineNs`, through signals.
inline void sleepUntil(uint64_t deadlineNs) {
    const timespec t = toTimespec(deadlineNs);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
    }
}

}  // namespace qmusb
