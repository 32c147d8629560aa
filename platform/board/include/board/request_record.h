// A record of the requests a board was sent, for tests that assert the
// exact packets a board saw and when: the latest ones, bounded in bytes so
// that a board served for days, or sent the largest requests, does not grow
// without bound.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "ezusb/server.h"

namespace board {

struct LoggedRequest {
    std::chrono::steady_clock::time_point time;  // when it arrived
    uint32_t code = 0;
    uint32_t pipe = 0;           // first 4 input bytes as a word (the pipe), 0 if fewer
    std::vector<uint8_t> input;  // the request's input record
    uint32_t outLen = 0;
    std::vector<uint8_t> bytes;  // bytes the board received (write) or returned (read, string)
    bool ok = false;
    uint32_t error = 0;  // the Win32 error of a failed answer
};

// What one request and its answer say, as recorded.
LoggedRequest describe(const ezusb::Request& request, const ezusb::Answer& answer,
                       std::chrono::steady_clock::time_point received);
// The same into `entry`, whose buffers keep their room: an observer that
// reuses one entry allocates nothing once warm.
void describeInto(const ezusb::Request& request, const ezusb::Answer& answer,
                  std::chrono::steady_clock::time_point received, LoggedRequest* entry);

class RequestRecord {
  public:
    static constexpr size_t kBytes = size_t{4} << 20;
    // What an entry counts against the bound.
    static size_t entrySize(const LoggedRequest& entry);

    explicit RequestRecord(size_t bound = kBytes) : bound_(bound) {}

    // Appends `entry`, after dropping as many of the oldest as the bound needs.
    void add(LoggedRequest entry);
    const std::deque<LoggedRequest>& entries() const { return entries_; }
    void clear();
    // Every entry, oldest first, leaving the record empty.
    std::deque<LoggedRequest> take();

  private:
    size_t bound_;
    size_t bytes_ = 0;
    std::deque<LoggedRequest> entries_;
};

}  // namespace board
