// The servers' one log: whole lines from any thread, never interleaved.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "qm/result.h"
#include "serving/log_queue.h"

namespace serving {

// "14:02:11.318", the local time of day of every stamped line.
std::string timeOfDay(std::chrono::system_clock::time_point when);

class Log {
  public:
    using Sink = std::function<void(const std::string&)>;
    // How an event line is written, for a program whose output is read by
    // another (qmusb-sim --control); without one it follows the time of day.
    using EventForm = std::function<std::string(const std::string&)>;

    // Standard output through a queue: a request never waits for a reader
    // of the log.
    static qm::Result<std::unique_ptr<Log>> toStandardOutput(EventForm form = {});
    // Every line to `sink` as given, at once (tests).
    explicit Log(Sink sink);

    // An event, after the local time of day: "14:02:11.318 EzUsb-0: ...".
    void line(const std::string& text);
    // Text as it is: a banner, the answer to a command.
    void text(const std::string& text);
    // A prompt, ended by no newline, after the lines before it.
    void prompt(const std::string& text);

  private:
    Log(std::unique_ptr<LogQueue> queue, EventForm form)
        : queue_(std::move(queue)), form_(std::move(form)) {}
    void post(std::string text, bool stamped, bool newline);

    std::unique_ptr<LogQueue> queue_;  // null: to sink_
    std::mutex mutex_;
    Sink sink_;
    EventForm form_;
};

}  // namespace serving
