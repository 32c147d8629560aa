/*
 * Carries events to a reader through a fixed ring under one mutex, with an eventfd to wait on.
 * start must succeed before the first push, which divides by the ring's size and writes to the
 * descriptor.
 */
#include "event_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "errors.h"

namespace qmusb {

EventQueue::~EventQueue() {
    if (fd_ >= 0) close(fd_);
}

void EventQueue::abandon() {
    if (fd_ >= 0) close(fd_);
    // Keeps the destructor from closing a number that may since belong to another file.
    fd_ = -1;
}

int EventQueue::start(size_t capacity, int number) {
    try {
        ring_.assign(capacity, qmusb_event{});
    } catch (const std::bad_alloc&) {
        return fail(QMUSB_ERR_SYSTEM, "board %d: no memory for %zu events", number, capacity);
    }
    fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ < 0) {
        return fail(QMUSB_ERR_SYSTEM, "board %d: no event descriptor (%s)", number,
                    std::strerror(errno));
    }
    return 0;
}

void EventQueue::pushLocked(const qmusb_event& event) {
    const size_t capacity = ring_.size();
    qmusb_event added = event;
    // Losses add up along the ring: dropping an event whose lost is 2 adds 3 to the next one's.
    if (count_ == capacity) {
        // The oldest goes; the event now first in line tells of the gap.
        const uint32_t dropped = ring_[head_].lost + 1;
        head_ = (head_ + 1) % capacity;
        --count_;
        if (count_ > 0) {
            ring_[head_].lost += dropped;
        } else {
            // Reached with a capacity of 1, where the new event itself follows the gap.
            added.lost += dropped;
        }
    }
    ring_[(head_ + count_) % capacity] = added;
    ++count_;
    // One write covers all events until the reader drains the counter.
    if (!signalled_) {
        const uint64_t one = 1;
        if (write(fd_, &one, sizeof one) == sizeof one) signalled_ = true;
    }
}

void EventQueue::push(const qmusb_event& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    pushLocked(event);
}

void EventQueue::end(const qmusb_event& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    pushLocked(event);
    // Set under the same lock as the push, so no reader can take the last event without learning
    // of the end.
    ended_ = true;
}

size_t EventQueue::take(qmusb_event* events, size_t count, bool* ended) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t taken = 0;
    while (taken < count && count_ > 0) {
        events[taken++] = ring_[head_];
        head_ = (head_ + 1) % ring_.size();
        --count_;
    }
    *ended = count_ == 0 && ended_;
    // Drained only when empty and not ended; otherwise the descriptor must stay readable.
    if (count_ == 0 && !ended_ && signalled_) {
        uint64_t value;
        if (read(fd_, &value, sizeof value) == sizeof value) signalled_ = false;
    }
    return taken;
}

void EventQueue::wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t one = 1;
    if (write(fd_, &one, sizeof one) == sizeof one) signalled_ = true;
}

}  // namespace qmusb
