// The edge events of a board's watch, waited for beside the stop signal, as
// watch and wait take them.
#pragma once

#include <chrono>
#include <cstddef>

#include "board.h"
#include "stop_signal.h"

namespace qmcli {

struct EventBatch {
    Wait wait = Wait::kTimedOut;  // kReady: `count` events came
    int count = 0;                // events before the end, when the board failed
    int error = 0;                // the board's failure: the stream has ended
};

// Waits up to `timeout` (negative: no limit) for events of the watch on
// `board` and takes up to `room` of them. When the board fails, the events
// before its end come with `error` set, and this thread's last error
// message tells why.
EventBatch nextEvents(const Board& board, qmusb_event* events, size_t room,
                      std::chrono::milliseconds timeout);

}  // namespace qmcli
