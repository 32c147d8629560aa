// The bridge's log: whole lines from any thread, never interleaved.
#pragma once

#include <cstddef>
#include <cstdint>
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

// "0x82", "0x001B": the forms the log uses for endpoints and language ids.
std::string hex8(unsigned value);
std::string hex16(unsigned value);
// Bytes as "01 a0 ff", at most `limit` of them, then "..." when cut.
std::string hexBytes(const uint8_t* data, size_t length, size_t limit = 64);

}  // namespace usbd
