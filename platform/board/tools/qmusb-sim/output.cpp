#include "output.h"

#include <chrono>
#include <cstdio>
#include <mutex>

namespace sim {

namespace {
std::mutex outputMutex;
const auto started = std::chrono::steady_clock::now();
}  // namespace

void printLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(outputMutex);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string elapsed() {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now() - started)
                  .count();
    char text[32];
    std::snprintf(text, sizeof text, "%9.3f", static_cast<double>(us) / 1e6);
    return text;
}

}  // namespace sim
