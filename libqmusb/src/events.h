// Edge events: a watch's poll thread, its line states and its queue.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <shared_mutex>

#include "event_queue.h"

struct qmusb_board;

namespace qmusb {

class Watch {
  public:
    // What one input line has shown the watch.
    struct Line {
        bool level = false;      // the level its last event (or the first read) set
        uint64_t oldSentNs = 0;  // the last poll that saw that level was sent then
        bool pending = false;    // a new level is being held through the debounce
        uint64_t pendingBeforeNs = 0;
        uint64_t pendingAfterNs = 0;
        uint64_t pendingSentNs = 0;  // the first poll that saw the new level
        uint16_t pendingInput = 0;
        uint64_t seqno = 0;
    };

    qmusb_board* board = nullptr;
    uint16_t mask = 0;
    unsigned edges = 0;
    uint64_t debounceNs = 0;
    Line lines[16];
    uint64_t seqno = 0;

    EventQueue queue;
    int stopFd = -1;  // eventfd: readable once the watch is to stop
    pthread_t thread{};
    bool threadStarted = false;
    std::atomic<bool> stopping{false};
    std::atomic<bool> reading{false};  // a thread is in qmusb_read_events()
    // Shared by readers of the watch (qmusb_read_events, qmusb_event_fd);
    // qmusb_unwatch takes it whole, so it frees nothing a reader still uses.
    std::shared_mutex users;

    ~Watch();
};

// Stops the board's watch, if any, and frees it (its thread joined).
void stopWatch(qmusb_board* board);
// In a child made by fork(): frees the watch's copy, no thread joined, no
// lock taken.
void abandonWatch(qmusb_board* board);

}  // namespace qmusb
