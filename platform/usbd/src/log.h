// The bridge's log: whole lines from any thread, never interleaved.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "serving/log_queue.h"

namespace usbd {

class Log {
  public:
    using Sink = std::function<void(const std::string&)>;

    // Standard output, each line after the local time of day, through a
    // queue: a request never waits for a reader of the log.
    Log();
    // Every line to `sink` as given, at once (tests).
    explicit Log(Sink sink);

    void line(const std::string& text);

  private:
    std::unique_ptr<serving::LogQueue> queue_;  // null: to sink_
    std::mutex mutex_;
    Sink sink_;
};

}  // namespace usbd
