#include "event_stream.h"

namespace qmcli {

// The library tells this thread the watch's failure with the call that
// reports it, so every error here comes with its own message.
EventBatch nextEvents(const Board& board, qmusb_event* events, size_t room,
                      std::chrono::milliseconds timeout) {
    EventBatch batch;
    const int fd = qmusb_event_fd(board.get());
    if (fd < 0) {
        batch.error = fd;
        return batch;
    }
    batch.wait = waitReadable(fd, timeout);
    if (batch.wait != Wait::kReady) {
        return batch;
    }
    const int n = qmusb_read_events(board.get(), events, room, 0);
    if (n < 0) {
        batch.error = n;
        return batch;
    }
    batch.count = n;
    for (int i = 0; i < n; ++i) {
        if (events[i].kind == QMUSB_EVENT_GONE) {
            batch.count = i;
            batch.error = events[i].error != 0 ? events[i].error : QMUSB_ERR_GONE;
            break;
        }
    }
    return batch;
}

}  // namespace qmcli
