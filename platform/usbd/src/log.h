// The bridge's log: whole lines from any thread, never interleaved.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace usbd {

class Log {
  public:
    using Sink = std::function<void(const std::string&)>;

    // Standard output, each line after the local time of day.
    Log();
    // Every line to `sink` as given (tests).
    explicit Log(Sink sink);

    void line(const std::string& text);

  private:
    std::mutex mutex_;
    Sink sink_;
};

}  // namespace usbd
