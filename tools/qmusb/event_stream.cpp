#include "event_stream.h"

namespace qmcli {

namespace {

// The handle keeps failing with its code, so a read on this thread brings
// the message of a failure the library's watch thread met.
int failureOf(const Board& board, int fallback) {
    qmusb_state state = {};
    const int result = qmusb_read(board.get(), &state);
    return result != 0 ? result : fallback;
}

}  // namespace

EventBatch nextEvents(const Board& board, qmusb_event* events, size_t room,
                      std::chrono::milliseconds timeout) {
    EventBatch batch;
    const int fd = qmusb_event_fd(board.get());
    if (fd < 0) {
        batch.error = failureOf(board, fd);
        return batch;
    }
    batch.wait = waitReadable(fd, timeout);
    if (batch.wait != Wait::kReady) {
        return batch;
    }
    const int n = qmusb_read_events(board.get(), events, room, 0);
    if (n < 0) {
        batch.error = failureOf(board, n);
        return batch;
    }
    batch.count = n;
    for (int i = 0; i < n; ++i) {
        if (events[i].kind == QMUSB_EVENT_GONE) {
            batch.count = i;
            batch.error = failureOf(board, events[i].error != 0 ? events[i].error : QMUSB_ERR_GONE);
            break;
        }
    }
    return batch;
}

}  // namespace qmcli
