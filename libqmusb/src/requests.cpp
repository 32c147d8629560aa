// Requests on a handle: the pace, and the one place where a failed request
// becomes an error code and a message.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "board.h"
#include "clock.h"
#include "errors.h"
#include "ezusb/device_dir.h"
#include "ezusb/ioctl.h"
#include "ezusb/protocol.h"
#include "fork_guard.h"
#include "liveness.h"
#include "packets/quillmar_packets.h"
#include "qm/hot.h"

namespace qmusb {

namespace {

// Uses lstat, so a symbolic link at the path does not count as a socket. Any lstat error counts as
// absent.
bool socketExists(const qmusb_board* board) {
    struct stat st;
    const std::string path = ezusb::socketPath(board->directory, board->number);
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Sets the message with fail() and, unless only this request failed, keeps it on the board, so
// that later calls stop in checkFailedLocked without sending anything. Call it with the board's
// mutex held.
int requestFailed(qmusb_board* board, const ezusb::Result& result) {
    const int n = board->number;
    const char* dir = board->directory.c_str();
    int code;
    switch (result.cause) {
        case ezusb::Failure::answered:
            // The server refuses a write once the claim was dropped.
            if (result.error == EBUSY) {
                code = fail(QMUSB_ERR_CLAIMED,
                            "board %d: its claim was dropped (no request for its lease of %u ms), "
                            "so it may no longer use the board; in %s",
                            n, board->claim.lease_ms, dir);
                break;
            }
            // A server answers "not connected" for a board that went away
            // under the request (a USB board unplugged, a virtual one
            // unplugged while it stalled): that board is gone for good.
            if (result.error == ENODEV) {
                code = fail(QMUSB_ERR_GONE, "board %d: board gone (unplugged) from %s", n, dir);
                break;
            }
            // The stream is in step: only this request failed.
            return fail(QMUSB_ERR_REQUEST, "board %d: the board failed the request (%s) in %s", n,
                        std::strerror(result.error), dir);
        // The order of these tests matters. The socket's absence and a stale socket are tested
        // first, since either explains the closed stream whatever the result says. Only then do
        // EPROTO and whether this handle ever had an answer tell a broken answer, a refusal and a
        // later close apart.
        case ezusb::Failure::closed:
            // A server past its cap closes a connection unread, so the first
            // request meets a closed stream while the socket is still there.
            if (!socketExists(board)) {
                code =
                    fail(QMUSB_ERR_GONE,
                         "board %d: board gone (unplugged, or its server stopped) from %s", n, dir);
            } else if (probeSocket(ezusb::socketPath(board->directory, n)) == Served::stale) {
                // Killed, as a server that closes nothing itself is.
                code = fail(QMUSB_ERR_GONE,
                            "board %d: board gone (its server has gone, leaving its socket) in %s",
                            n, dir);
            } else if (result.error == EPROTO) {
                code = fail(QMUSB_ERR_PROTOCOL,
                            "board %d: the answer broke off (the server closed the connection in "
                            "the middle of it) in %s",
                            n, dir);
            } else if (!board->answered) {
                code = fail(QMUSB_ERR_REFUSED,
                            "board %d: the server in %s refused the connection (it serves as "
                            "many as it allows)",
                            n, dir);
            } else {
                code =
                    fail(QMUSB_ERR_GONE,
                         "board %d: board gone (the server closed the connection) in %s", n, dir);
            }
            break;
        // Kept like the other broken streams: with the handle failed, an answer that comes late
        // cannot be taken for the answer to a later request.
        case ezusb::Failure::timeout:
            code = fail(QMUSB_ERR_TIMEOUT, "board %d: no answer within %d ms in %s", n,
                        ezusb::kAnswerLimitMs, dir);
            break;
        case ezusb::Failure::malformed:
            code = fail(QMUSB_ERR_PROTOCOL, "board %d: a malformed answer in %s", n, dir);
            break;
        case ezusb::Failure::stray:
            code =
                fail(QMUSB_ERR_PROTOCOL, "board %d: bytes nobody asked for arrived in %s", n, dir);
            break;
        default:
            code = fail(QMUSB_ERR_SYSTEM, "board %d: the connection failed (%s) in %s", n,
                        std::strerror(result.error), dir);
            break;
    }
    // Each case that gets here has called fail() already, and keepFailureLocked copies that
    // message.
    return keepFailureLocked(board, code);
}

}  // namespace

// Must come before any use of the board's mutex: in a child made by fork() the mutex may be a copy
// locked by a parent thread that does not exist there, and locking it would hang.
QM_HOT int checkForked(const qmusb_board* board) {
    if (board->generation == forkGeneration()) return 0;
    return fail(QMUSB_ERR_FORKED, "board %d: the handle belongs to the parent of this process",
                board->number);
}

QM_HOT int checkUsable(const qmusb_board* board, const char* what) {
    if (board == nullptr) return fail(QMUSB_ERR_ARGUMENT, "%s: board is NULL", what);
    return checkForked(board);
}

// Repeats the first failure's code and text on each later call. Callers ask under the same lock as
// their request, so no other thread can fail the board in between.
QM_HOT int checkFailedLocked(qmusb_board* board) {
    if (board->failure == 0) return 0;
    return failWith(board->failure, board->failureMessage);
}

// Call it straight after fail(): it takes the text from the last error message, which the next
// fail() would replace. Text too long for the board's buffer is cut, still terminated.
int keepFailureLocked(qmusb_board* board, int code) {
    board->failure = code;
    std::snprintf(board->failureMessage, sizeof board->failureMessage, "%s",
                  qmusb_last_error_message());
    return code;
}

// Taken once per call and handed to each of its requests, so that qmusb_get_string's two requests
// share one limit instead of having one each.
Deadline Deadline::fromNow() {
    return Deadline{nowNs() + uint64_t{ezusb::kAnswerLimitMs} * 1000000u};
}

// Rounds up to whole milliseconds, so a remainder never becomes 0: 1 ns left gives 1, 1500000 ns
// give 2. The cap also keeps the cast to int in range.
int Deadline::leftMs() const {
    const uint64_t now = nowNs();
    if (ns <= now) return 1;  // a request still goes, and times out at once
    const uint64_t left = (ns - now + 999999) / 1000000;
    return left > uint64_t{ezusb::kAnswerLimitMs} ? ezusb::kAnswerLimitMs : static_cast<int>(left);
}

// Sends one request and waits for its answer, first sleeping out what is left of the pace. The
// caller holds the board's mutex throughout, the sleep included, so requests cannot overlap on the
// stream. `sentNs`, `answeredNs` and `deadline` may be null.
QM_HOT int requestLocked(qmusb_board* board, uint32_t code, const void* in, uint32_t inLen,
                         void* out, uint32_t outLen, uint32_t* got, uint64_t* sentNs,
                         uint64_t* answeredNs, Deadline* deadline) {
    const uint64_t last = board->lastRequestNs.load(std::memory_order_relaxed);
    uint64_t now = nowNs();
    // After an idle pace the request goes at once; no pause follows it.
    if (last != 0 && now < last + board->paceNs.load(std::memory_order_relaxed)) {
        // With a pace of 4 ms, a last request at 10 ms and now at 11 ms, this sleeps until 14 ms
        // and the deadline moves on by the 3 ms or more that really passed.
        sleepUntil(last + board->paceNs.load(std::memory_order_relaxed));
        const uint64_t paced = nowNs();
        // A call's deadline bounds its answers, not its pace.
        if (deadline != nullptr) deadline->ns += paced - now;
        now = paced;
    }
    // Stamped before the request goes, so the pace runs from send to send, and a request that
    // fails uses up its pace too.
    board->lastRequestNs.store(now, std::memory_order_relaxed);
    board->lastSentNs.store(now, std::memory_order_relaxed);
    if (sentNs != nullptr) *sentNs = now;
    // leftMs() is read here, after the sleep and the deadline's shift, so it counts only time left
    // for the answer.
    const ezusb::Result result = board->connection->transact(
        code, in, inLen, out, outLen, got, deadline != nullptr ? deadline->leftMs() : 0);
    if (answeredNs != nullptr) *answeredNs = nowNs();
    if (!result.ok()) return requestFailed(board, result);
    // Lets requestFailed tell a server that closes after serving this handle from one that refused
    // it at the start.
    board->answered = true;
    return 0;
}

// Neither waits for the pace nor stamps lastRequestNs, so the next paced request and the poll
// thread's due times do not move. Only lastSentNs records it.
int unpacedRequestLocked(qmusb_board* board, uint32_t code, const void* in, uint32_t inLen,
                         void* out, uint32_t outLen, uint32_t* got) {
    board->lastSentNs.store(nowNs(), std::memory_order_relaxed);
    const ezusb::Result result = board->connection->transact(code, in, inLen, out, outLen, got);
    if (!result.ok()) return requestFailed(board, result);
    board->answered = true;
    return 0;
}

namespace {

// A status packet's answer, `got` bytes of it, as a reading.
QM_HOT int takeStatusLocked(qmusb_board* board, const uint8_t* packet, uint32_t got,
                            uint64_t answeredNs, qmusb_state* state) {
    // Checked before any field is decoded, so *state is written only from a whole packet. A wrong
    // size fails the handle for good, not just this reading.
    if (got != qmwire::kPacketSize) {
        // Fields past the bytes received would be stale: a short packet is no reading.
        fail(QMUSB_ERR_PROTOCOL, "board %d: a status packet of %u bytes, not %zu, in %s",
             board->number, got, qmwire::kPacketSize, board->directory.c_str());
        return keepFailureLocked(board, QMUSB_ERR_PROTOCOL);
    }
    state->id = packet[qmwire::status::kId];
    state->input = qmwire::getWord(packet + qmwire::status::kInput);
    state->output = qmwire::getWord(packet + qmwire::status::kOutput);
    state->enable = qmwire::getWord(packet + qmwire::status::kOutputEnable);
    // The time the answer was in, not the time the request went out; that one is handed back
    // through sentNs.
    state->time_ns = answeredNs;
    return 0;
}

}  // namespace

// The blocking way to read the status: the request names the status pipe and the packet comes back
// in the same call. sendStatusLocked and receiveStatusLocked do the same in two steps.
QM_HOT int readStatusLocked(qmusb_board* board, qmusb_state* state, uint64_t* sentNs,
                            Deadline* deadline) {
    uint8_t pipe[EZUSB_PIPE_RECORD_SIZE];
    ezusb::putU32(pipe, qmwire::kStatusPipe);
    uint8_t packet[qmwire::kPacketSize];
    uint32_t got = 0;
    uint64_t answeredNs = 0;
    const int rc = requestLocked(board, EZUSB_IOCTL_BULK_READ, pipe, sizeof pipe, packet,
                                 sizeof packet, &got, sentNs, &answeredNs, deadline);
    if (rc != 0) return rc;
    return takeStatusLocked(board, packet, got, answeredNs, state);
}

// Sends without waiting for the pace or the answer, so the caller checks the pace first, as the
// poll thread does. On success the board's mutex must stay held until receiveStatusLocked returns
// something other than 1 or expireStatusLocked has run; another request in between would meet this
// one's answer.
QM_HOT int sendStatusLocked(qmusb_board* board, uint64_t* sentNs, bool quietKnown) {
    uint8_t pipe[EZUSB_PIPE_RECORD_SIZE];
    ezusb::putU32(pipe, qmwire::kStatusPipe);
    const uint64_t now = nowNs();
    // Stamping lastRequestNs makes a caller's next requestLocked keep its pace from this poll as
    // well.
    board->lastRequestNs.store(now, std::memory_order_relaxed);
    board->lastSentNs.store(now, std::memory_order_relaxed);
    *sentNs = now;
    const ezusb::Result result = board->connection->send(EZUSB_IOCTL_BULK_READ, pipe, sizeof pipe,
                                                         qmwire::kPacketSize, quietKnown);
    return result.ok() ? 0 : requestFailed(board, result);
}

// Returns 1 while the answer is incomplete: the poll stays in flight, and the caller keeps the
// lock and calls again when the socket is readable. Any other result ends the poll.
QM_HOT int receiveStatusLocked(qmusb_board* board, qmusb_state* state) {
    uint8_t packet[qmwire::kPacketSize];
    uint32_t got = 0;
    ezusb::Connection::Progress progress;
    const ezusb::Result result = board->connection->receive(packet, &got, &progress);
    if (!result.ok()) return requestFailed(board, result);
    if (progress == ezusb::Connection::Progress::waiting) return 1;
    board->answered = true;
    return takeStatusLocked(board, packet, got, nowNs(), state);
}

// Ends a poll whose answer limit has passed; the result goes through requestFailed, as for a
// blocking request.
int expireStatusLocked(qmusb_board* board) {
    return requestFailed(board, board->connection->expire());
}

// Sends both words whole, so a caller that changes only some bits merges them first, as
// qmusb_update_outputs does.
int writeCommandLocked(qmusb_board* board, uint16_t output, uint16_t enable, Deadline* deadline) {
    uint8_t pipe[EZUSB_PIPE_RECORD_SIZE];
    ezusb::putU32(pipe, qmwire::kCommandPipe);
    // Zeroed first, so the bytes that belong to neither word go out as 0.
    uint8_t packet[qmwire::kPacketSize] = {};
    qmwire::putWord(packet + qmwire::command::kOutput, output);
    qmwire::putWord(packet + qmwire::command::kOutputEnable, enable);
    uint32_t got = 0;
    const int rc = requestLocked(board, EZUSB_IOCTL_BULK_WRITE, pipe, sizeof pipe, packet,
                                 sizeof packet, &got, nullptr, nullptr, deadline);
    if (rc != 0) return rc;
    if (got != sizeof packet) {
        // The board took part of the words, or none: what it drives is not known.
        fail(QMUSB_ERR_PROTOCOL,
             "board %d: the board took %u of the %zu bytes of a command packet in %s",
             board->number, got, sizeof packet, board->directory.c_str());
        return keepFailureLocked(board, QMUSB_ERR_PROTOCOL);
    }
    // Remembered only once the board took the whole packet, so the next qmusb_update_outputs
    // builds on words the board accepted, not on a failed write.
    board->output = output;
    board->enable = enable;
    return 0;
}

}  // namespace qmusb
