// The events of one watch on their way to the reader: a ring taken in
// full when the watch starts (a full ring drops its oldest event, and the
// event after the gap counts it as lost) and an eventfd readable while
// events wait, or for good once the stream has ended.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "qmusb.h"

namespace qmusb {

class EventQueue {
  public:
    EventQueue() = default;
    ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // Takes the ring and the descriptor; QMUSB_ERR_SYSTEM with the message
    // set when either fails.
    int start(size_t capacity, int number);

    // Adds an event. Never waits for the reader.
    void push(const qmusb_event& event);
    // Adds the last event: the stream ends with it.
    void end(const qmusb_event& event);
    // Takes up to `count` events; *ended: the queue is empty and the stream
    // has ended.
    size_t take(qmusb_event* events, size_t count, bool* ended);
    // Makes the descriptor readable, to wake a waiting reader (the watch
    // stops: the reader looks at that before it waits again).
    void wake();

    int fd() const { return fd_; }
    // In a child made by fork(): closes the descriptor without a lock.
    void abandon();

  private:
    void pushLocked(const qmusb_event& event);

    std::mutex mutex_;
    std::vector<qmusb_event> ring_;
    size_t head_ = 0;
    size_t count_ = 0;
    bool ended_ = false;
    bool signalled_ = false;  // the eventfd's counter is not 0
    int fd_ = -1;
};

}  // namespace qmusb
