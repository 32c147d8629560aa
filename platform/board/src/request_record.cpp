/*
 * Turns a request and its answer into one log entry, and keeps entries in a queue bounded by total
 * size. New ones join at the back and the oldest leave from the front, while bytes_ tracks the sum
 * of entrySize over the queue. Nothing here locks, so callers that share a record must serialise
 * their calls.
 */
#include "board/request_record.h"

#include <utility>

#include "ezusb/ioctl.h"
#include "ezusb/protocol.h"
#include "qm/hot.h"

namespace board {

LoggedRequest describe(const ezusb::Request& request, const ezusb::Answer& answer,
                       std::chrono::steady_clock::time_point received) {
    LoggedRequest entry;
    describeInto(request, answer, received, &entry);
    return entry;
}

QM_HOT void describeInto(const ezusb::Request& request, const ezusb::Answer& answer,
                         std::chrono::steady_clock::time_point received, LoggedRequest* entry) {
    entry->time = received;
    entry->code = request.code;
    entry->input.assign(request.input.begin(), request.input.end());
    entry->outLen = request.outLen;
    entry->pipe =
        request.input.size() >= EZUSB_PIPE_RECORD_SIZE ? ezusb::getU32(request.input.data()) : 0;
    entry->ok = answer.ok;
    entry->error = answer.ok ? 0 : answer.error;
    // A write logs the bytes sent, even if it failed; other requests log the bytes returned, or
    // none on failure.
    if (request.code == EZUSB_IOCTL_BULK_WRITE) {
        entry->bytes.assign(request.data.begin(), request.data.end());
    } else if (answer.ok) {
        entry->bytes.assign(answer.data.begin(), answer.data.end());
    } else {
        entry->bytes.clear();
    }
}

size_t RequestRecord::entrySize(const LoggedRequest& entry) {
    return sizeof entry + entry.input.size() + entry.bytes.size();
}

void RequestRecord::add(LoggedRequest entry) {
    // Measured before the move below empties the entry. With a bound of 1000 and 900 held, an
    // entry of 300 drops the oldest until at most 700 remain.
    const size_t size = entrySize(entry);
    while (!entries_.empty() && bytes_ + size > bound_) {
        bytes_ -= entrySize(entries_.front());
        entries_.pop_front();
    }
    // The queue is empty by now: an entry larger than the bound is not kept.
    if (size > bound_) return;
    bytes_ += size;
    entries_.push_back(std::move(entry));
}

void RequestRecord::clear() {
    entries_.clear();
    bytes_ = 0;
}

std::deque<LoggedRequest> RequestRecord::take() {
    std::deque<LoggedRequest> taken;
    taken.swap(entries_);
    bytes_ = 0;
    return taken;
}

}  // namespace board
