// steady_clock::now() without the call into libstdc++: the same clock
// (CLOCK_MONOTONIC, as libstdc++ reads it on Linux) read inline, so a thread
// woken cold on the request path touches one code page fewer.
#pragma once

#include <time.h>

#include <chrono>

namespace qm {

inline std::chrono::steady_clock::time_point steadyNow() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

}  // namespace qm
