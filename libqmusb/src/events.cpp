// Edge events: the poll thread polls the board at its pace and turns level
// changes into events with the time bracket of the two polls around each
// change.
#include "events.h"

#include <poll.h>

#include <cstdio>
#include <new>

#include "board.h"
#include "clock.h"
#include "errors.h"
#include "poll_thread.h"
#include "qm/hot.h"

namespace qmusb {

namespace {

constexpr size_t kMaxQueue = 65536;

int notWatching(const qmusb_board* board) {
    return fail(QMUSB_ERR_NOT_WATCHING, "board %d: no watch runs", board->number);
}

// The handle's failure, with its message for this thread, or 0.
int handleFailure(qmusb_board* board) {
    std::lock_guard<std::mutex> lock(board->mutex);
    return checkFailedLocked(board);
}

}  // namespace

QM_HOT void takePoll(Watch* watch, uint16_t input, uint64_t sentNs, uint64_t answeredNs) {
    for (unsigned n = 0; n < 16; ++n) {
        if ((watch->mask & (1u << n)) == 0) continue;
        Watch::Line* line = &watch->lines[n];
        const bool level = (input & (1u << n)) != 0;
        if (level == line->level) {
            line->pending = false;
            line->oldSentNs = sentNs;
            continue;
        }
        if (!line->pending) {
            line->pending = true;
            line->pendingBeforeNs = line->oldSentNs;
            line->pendingAfterNs = answeredNs;
            line->pendingSentNs = sentNs;
            line->pendingInput = input;
        }
        if (sentNs - line->pendingSentNs < watch->debounceNs) continue;
        line->level = level;
        line->pending = false;
        line->oldSentNs = sentNs;
        const unsigned kind = level ? QMUSB_EDGE_RISING : QMUSB_EDGE_FALLING;
        if ((watch->edges & kind) == 0) continue;
        qmusb_event event{};
        event.kind = kind;
        event.line = n;
        event.input = line->pendingInput;
        event.before_ns = line->pendingBeforeNs;
        event.after_ns = line->pendingAfterNs;
        event.seqno = ++watch->seqno;
        event.line_seqno = ++line->seqno;
        watch->queue.push(event);
    }
}

void endWatch(Watch* watch, int rc, uint64_t sentNs) {
    qmusb_event gone{};
    gone.kind = QMUSB_EVENT_GONE;
    gone.error = rc;
    gone.before_ns = sentNs;
    gone.after_ns = nowNs();
    gone.seqno = ++watch->seqno;
    watch->queue.end(gone);
}

void stopWatch(qmusb_board* board) {
    std::lock_guard<std::mutex> guard(board->watchMutex);
    Watch* watch = board->watch.get();
    if (watch == nullptr) return;
    watch->stopping.store(true);
    watch->queue.wake();
    // A poll in flight is answered (or expired) first; then the poll thread
    // no longer touches the watch.
    stopPolling(watch);
    // Readers see the flag and leave; then nothing uses the watch.
    std::unique_lock<std::shared_mutex> users(watch->users);
    users.unlock();
    board->watch.reset();
}

void abandonWatch(qmusb_board* board) {
    Watch* watch = board->watch.release();
    if (watch == nullptr) return;
    // Its thread, locks and ring belong to the parent; only the descriptors
    // are this process's to close. The rest is left, not freed: a lock held
    // by a parent thread cannot be destroyed here.
    watch->queue.abandon();
}

}  // namespace qmusb

using namespace qmusb;

extern "C" int qmusb_set_event_queue(qmusb_board* board, size_t capacity) {
    int rc = checkUsable(board, "event queue");
    if (rc != 0) return rc;
    if (capacity < 1 || capacity > kMaxQueue) {
        return fail(QMUSB_ERR_ARGUMENT, "board %d: event queue of %zu; it holds 1 to %zu",
                    board->number, capacity, kMaxQueue);
    }
    std::lock_guard<std::mutex> guard(board->watchMutex);
    // A watch that ended with the handle's failure stays until unwatched;
    // the failure is what tells the caller why.
    rc = handleFailure(board);
    if (rc != 0) return rc;
    if (board->watch) {
        return fail(QMUSB_ERR_BUSY, "board %d: a watch runs; set its queue before it starts",
                    board->number);
    }
    board->queueCapacity = capacity;
    return 0;
}

extern "C" int qmusb_watch(qmusb_board* board, uint16_t mask, unsigned edges,
                           uint32_t debounce_us) {
    int rc = checkUsable(board, "watch");
    if (rc != 0) return rc;
    if (edges < QMUSB_EDGE_RISING || edges > QMUSB_EDGE_BOTH) {
        return fail(QMUSB_ERR_ARGUMENT, "board %d: edges %u; use RISING, FALLING or BOTH",
                    board->number, edges);
    }
    if (mask == 0) {
        return fail(QMUSB_ERR_ARGUMENT, "board %d: no input line to watch (mask 0)", board->number);
    }
    std::lock_guard<std::mutex> guard(board->watchMutex);
    rc = handleFailure(board);
    if (rc != 0) return rc;
    if (board->watch) return fail(QMUSB_ERR_BUSY, "board %d: a watch runs already", board->number);

    std::unique_ptr<Watch> watch(new (std::nothrow) Watch);
    if (!watch) return fail(QMUSB_ERR_SYSTEM, "board %d: out of memory", board->number);
    watch->board = board;
    watch->mask = mask;
    watch->edges = edges;
    watch->debounceNs = uint64_t{debounce_us} * 1000u;
    rc = watch->queue.start(board->queueCapacity, board->number);
    if (rc != 0) return rc;

    // The first read sets the levels, so a change after this call returns
    // is an event.
    qmusb_state state;
    uint64_t sentNs = 0;
    {
        std::lock_guard<std::mutex> lock(board->mutex);
        rc = checkFailedLocked(board);
        if (rc == 0) rc = readStatusLocked(board, &state, &sentNs);
    }
    if (rc != 0) return rc;
    for (unsigned n = 0; n < 16; ++n) {
        watch->lines[n].level = (state.input & (1u << n)) != 0;
        watch->lines[n].oldSentNs = sentNs;
    }

    rc = startPolling(watch.get());
    if (rc != 0) return rc;
    board->watch = std::move(watch);
    return 0;
}

extern "C" int qmusb_unwatch(qmusb_board* board) {
    const int rc = checkUsable(board, "unwatch");
    if (rc != 0) return rc;
    {
        std::lock_guard<std::mutex> guard(board->watchMutex);
        if (!board->watch) return notWatching(board);
    }
    stopWatch(board);
    return 0;
}

extern "C" int qmusb_event_fd(qmusb_board* board) {
    const int rc = checkUsable(board, "event descriptor");
    if (rc != 0) return rc;
    std::lock_guard<std::mutex> guard(board->watchMutex);
    if (!board->watch) return notWatching(board);
    return board->watch->queue.fd();
}

extern "C" int qmusb_read_events(qmusb_board* board, struct qmusb_event* events, size_t count,
                                 int timeout_ms) {
    int rc = checkUsable(board, "read events");
    if (rc != 0) return rc;
    if (events == nullptr || count == 0) {
        return fail(QMUSB_ERR_ARGUMENT, "board %d: no room for events", board->number);
    }
    if (timeout_ms < -1) {
        return fail(QMUSB_ERR_ARGUMENT, "board %d: time-out %d ms; use -1 to wait without limit",
                    board->number, timeout_ms);
    }
    std::shared_lock<std::shared_mutex> users;
    Watch* watch;
    {
        std::lock_guard<std::mutex> guard(board->watchMutex);
        watch = board->watch.get();
        if (watch == nullptr) return notWatching(board);
        users = std::shared_lock<std::shared_mutex>(watch->users);
    }
    if (watch->reading.exchange(true)) {
        return fail(QMUSB_ERR_BUSY, "board %d: another thread reads its events", board->number);
    }
    const uint64_t deadline = timeout_ms > 0 ? nowNs() + uint64_t(timeout_ms) * 1000000u : 0;
    for (;;) {
        bool ended = false;
        const size_t taken = watch->queue.take(events, count, &ended);
        if (taken > 0) {
            rc = static_cast<int>(taken);
            // The watch's failure was met on its own thread: its message is
            // told to this one with the event that reports it.
            if (events[taken - 1].kind == QMUSB_EVENT_GONE) handleFailure(board);
            break;
        }
        if (ended) {
            rc = handleFailure(board);
            if (rc == 0) rc = fail(QMUSB_ERR_GONE, "board %d: the watch ended", board->number);
            break;
        }
        if (watch->stopping.load()) {
            rc = notWatching(board);
            break;
        }
        int waitMs = timeout_ms;
        if (timeout_ms > 0) {
            const uint64_t now = nowNs();
            if (now >= deadline) {
                rc = 0;
                break;
            }
            waitMs = static_cast<int>((deadline - now + 999999) / 1000000);
        } else if (timeout_ms == 0) {
            rc = 0;
            break;
        }
        pollfd ready{watch->queue.fd(), POLLIN, 0};
        poll(&ready, 1, waitMs);
    }
    watch->reading.store(false);
    return rc;
}
