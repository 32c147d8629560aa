/*
 * Stamps each line with the local time and writes it to standard output, or hands it unstamped to
 * a given sink.
 */
#include "log.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace usbd {

namespace {

std::string timeOfDay() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(ms));
    return text;
}

}  // namespace

Log::Log()
    : sink_([](const std::string& text) {
          const std::string line = timeOfDay() + " " + text + "\n";
          std::fputs(line.c_str(), stdout);
          // Standard output to a pipe or file is fully buffered, so without this lines would show
          // up late.
          std::fflush(stdout);
      }) {}

Log::Log(Sink sink) : sink_(std::move(sink)) {}

void Log::line(const std::string& text) {
    // Held while the sink runs, so a sink is never entered by two threads at once.
    std::lock_guard<std::mutex> lock(mutex_);
    sink_(text);
}

}  // namespace usbd
