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
          std::fflush(stdout);
      }) {}

Log::Log(Sink sink) : sink_(std::move(sink)) {}

void Log::line(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_(text);
}

std::string hex8(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

std::string hex16(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFFu);
    return text;
}

std::string hexBytes(const uint8_t* data, size_t length, size_t limit) {
    std::string text;
    for (size_t i = 0; i < length && i < limit; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x", data[i]);
        if (i != 0) text += ' ';
        text += byte;
    }
    if (length > limit) text += " ...";
    return text;
}

}  // namespace usbd
