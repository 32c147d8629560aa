#include "output.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "serving/log_queue.h"

namespace sim {

namespace {
const auto started = std::chrono::steady_clock::now();
}  // namespace

void printLine(const std::string& line) {
    // Made at the first line, written out at exit. A reader that stops
    // reading (a pipe, a pager, Ctrl+S) must never stop a board answering.
    static serving::LogQueue queue(STDOUT_FILENO);
    queue.post(line);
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
