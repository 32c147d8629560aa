/*
 * Passes log text either to a queue with its own writer thread or straight to a sink. The public
 * calls differ only in the two flags they hand to post, which ask for a time stamp and a newline.
 */
#include "serving/log.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

namespace serving {

std::string timeOfDay(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(ms));
    return text;
}

qm::Result<std::unique_ptr<Log>> Log::toStandardOutput(EventForm form) {
    auto queue = LogQueue::start(STDOUT_FILENO);
    if (!queue) return qm::Error{queue.error()};
    return std::unique_ptr<Log>(new Log(std::move(queue.value()), std::move(form)));
}

Log::Log(Sink sink) : sink_(std::move(sink)) {}

void Log::line(const std::string& text) {
    post(text, true, true);
}

void Log::text(const std::string& text) {
    post(text, false, true);
}

void Log::prompt(const std::string& text) {
    post(text, false, false);
}

void Log::post(std::string text, bool stamped, bool newline) {
    // A sink gets the bare text, without stamp or newline. The lock is held during the call, so a
    // sink that logs to the same Log would deadlock.
    if (!queue_) {
        std::lock_guard<std::mutex> lock(mutex_);
        sink_(text);
        return;
    }
    // A form, when set, makes the stamped text itself, so no time of day is added.
    if (stamped)
        text = form_ ? form_(text) : timeOfDay(std::chrono::system_clock::now()) + " " + text;
    if (newline) text += '\n';
    queue_->postText(std::move(text));
}

}  // namespace serving
