// Edge events: a watch's line states, its queue and its place on the poll
// thread.
#pragma once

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
    // Kept by the poll thread (poll_thread.cpp), under its lock.
    struct Poll {
        bool polled = false;    // the poll thread polls it
        bool leaving = false;   // to be taken off the poll thread
        bool inFlight = false;  // a poll was sent: the poll thread holds board->mutex
        bool placed = false;    // its first poll is lined up with the others'
        bool armed = false;     // its connection is in the wait set for reading
        uint64_t sentNs = 0;
        uint64_t deadlineNs = 0;   // when the answer limit passes
        uint64_t notBeforeNs = 0;  // no poll before (its place among the others)
        // The stream is known quiet without asking: the thread has waited
        // on it since its last answer (answeredWait, a count of waits) and
        // seen nothing come while no poll was out.
        bool answered = false;
        uint64_t answeredWait = 0;
        bool suspect = false;  // something came while no poll was out
    } poll;
    std::atomic<bool> stopping{false};
    std::atomic<bool> reading{false};  // a thread is in qmusb_read_events()
    // Shared by readers of the watch (qmusb_read_events, qmusb_event_fd);
    // qmusb_unwatch takes it whole, so it frees nothing a reader still uses.
    std::shared_mutex users;
};

// Takes one poll's input word: an event for every watched line that has
// held a new level through the debounce.
void takePoll(Watch* watch, uint16_t input, uint64_t sentNs, uint64_t answeredNs);
// Ends the watch's stream with a GONE event for the handle's failure `rc`.
void endWatch(Watch* watch, int rc, uint64_t sentNs);

// Stops the board's watch, if any, and frees it (its thread joined).
void stopWatch(qmusb_board* board);
// In a child made by fork(): frees the watch's copy, no thread joined, no
// lock taken.
void abandonWatch(qmusb_board* board);

}  // namespace qmusb
