/*
 * Turns a drive handle's claim into request packets, and the server's answers into a grant, a
 * refusal or a kept failure. Claiming, releasing, asking and renewing all go through one request
 * function, which needs board->mutex held because it reads board->claim and may set the handle's
 * failure. Claiming repeats that request in slices until it is granted, has lapsed or runs out of
 * time; a background thread repeats it once the handle has sent nothing for a third of its lease.
 * A lapse found by either becomes the handle's lasting failure.
 */
#include "claim.h"

#include <chrono>
#include <cstring>

#include "board.h"
#include "clock.h"
#include "errors.h"
#include "ezusb/client.h"
#include "ezusb/ioctl.h"
#include "ezusb/protocol.h"
#include "packets/quillmar_packets.h"

namespace qmusb {

namespace {

struct Answered {
    uint32_t state = 0;
    qmusb_holder holder = {};
};

// "5 s", "250 ms", "1.5 s".
std::string timeText(uint32_t ms) {
    char text[32];
    if (ms % 1000 == 0) {
        std::snprintf(text, sizeof text, "%u s", ms / 1000);
    } else if (ms < 1000) {
        std::snprintf(text, sizeof text, "%u ms", ms);
    } else {
        // Three significant digits are enough for a message: 12345 ms reads "12.3 s".
        std::snprintf(text, sizeof text, "%.3g s", ms / 1000.0);
    }
    return text;
}

// Returns 0 for whatever state the server answered, so callers must look at answered->state
// themselves. Lease, keep time and safe words are read from board->claim each time, so a renewal
// carries the current values too.
int claimRequest(qmusb_board* board, uint32_t flags, uint32_t waitMs, Answered* answered) {
    uint8_t in[EZUSB_CLAIM_REQUEST_SIZE] = {};
    ezusb::putU32(in + EZUSB_CLAIM_FLAGS, flags);
    ezusb::putU32(in + EZUSB_CLAIM_LEASE_MS, board->claim.lease_ms);
    ezusb::putU32(in + EZUSB_CLAIM_KEEP_MS, board->claim.keep_ms);
    qmwire::putWord(in + EZUSB_CLAIM_SAFE_OUTPUT, board->claim.safe_output);
    qmwire::putWord(in + EZUSB_CLAIM_SAFE_ENABLE, board->claim.safe_enable);
    ezusb::putU32(in + EZUSB_CLAIM_WAIT_MS, waitMs);
    uint8_t out[EZUSB_CLAIM_ANSWER_SIZE];
    uint32_t got = 0;
    const int rc =
        unpacedRequestLocked(board, EZUSB_IOCTL_CLAIM, in, sizeof in, out, sizeof out, &got);
    // The request layer does not keep a request that merely failed as the handle's failure, so
    // this case keeps it here; other codes are passed on as they come.
    if (rc == QMUSB_ERR_REQUEST) {
        // A server that knows no claims (error 1) cannot keep one driver per board.
        return keepFailureLocked(
            board, fail(QMUSB_ERR_REQUEST,
                        "board %d: its server in %s refused the claim request (it may know no "
                        "claims)",
                        board->number, board->directory.c_str()));
    }
    if (rc != 0) return rc;
    // The fields below are read at fixed offsets from a buffer that was never initialised, so a
    // short answer must not get past this point.
    if (got != sizeof out) {
        fail(QMUSB_ERR_PROTOCOL, "board %d: a claim answer of %u bytes, not %zu, in %s",
             board->number, got, sizeof out, board->directory.c_str());
        return keepFailureLocked(board, QMUSB_ERR_PROTOCOL);
    }
    answered->state = ezusb::getU32(out + EZUSB_CLAIM_ANSWER_STATE);
    qmusb_holder& h = answered->holder;
    h.pid = ezusb::getU32(out + EZUSB_CLAIM_ANSWER_PID);
    h.uid = ezusb::getU32(out + EZUSB_CLAIM_ANSWER_UID);
    h.lease_ms = ezusb::getU32(out + EZUSB_CLAIM_ANSWER_LEASE_MS);
    h.left_ms = ezusb::getU32(out + EZUSB_CLAIM_ANSWER_LEFT_MS);
    h.waiting = ezusb::getU32(out + EZUSB_CLAIM_ANSWER_WAITING);
    static_assert(sizeof h.who == EZUSB_CLAIM_HOLDER_SIZE, "holder text size");
    std::memcpy(h.who, out + EZUSB_CLAIM_ANSWER_HOLDER, sizeof h.who);
    // The server may have filled every byte; strstr and the %s formats need an end.
    h.who[sizeof h.who - 1] = '\0';
    h.mine = answered->state == EZUSB_CLAIM_STATE_GRANTED;
    // HELD with pid 0 names no present holder: claimLocked reports it as held for another claimer.
    h.held = answered->state == EZUSB_CLAIM_STATE_GRANTED ||
             (answered->state == EZUSB_CLAIM_STATE_HELD && h.pid != 0);
    // Derived from the holder text, so it depends on the server's exact wording.
    h.kept = h.held && std::strstr(h.who, ", closed and kept for ") != nullptr;
    return 0;
}

// Keeps the failure, so later calls on the handle fail with this same message.
int lapsed(qmusb_board* board, const qmusb_holder& h) {
    fail(QMUSB_ERR_CLAIMED, "board %d: %s (lease %s) in %s", board->number,
         h.who[0] != '\0' ? h.who : "its claim was dropped",
         timeText(board->claim.lease_ms).c_str(), board->directory.c_str());
    return keepFailureLocked(board, QMUSB_ERR_CLAIMED);
}

}  // namespace

int checkClaim(const qmusb_claim& claim, uint64_t paceNs, const char* who) {
    // Two paces, rounded up to whole milliseconds: a pace of 1250000 ns gives 2.5 ms, hence 3.
    const uint64_t leastMs = (2 * paceNs + 999999) / 1000000;
    if (claim.lease_ms < leastMs || claim.lease_ms < EZUSB_CLAIM_LEASE_MIN_MS) {
        return fail(QMUSB_ERR_ARGUMENT, "%s: a lease of %u ms is below two paces (%llu ms)", who,
                    claim.lease_ms, static_cast<unsigned long long>(leastMs));
    }
    if (claim.lease_ms > EZUSB_CLAIM_TIME_MAX_MS) {
        return fail(QMUSB_ERR_ARGUMENT, "%s: a lease of %u ms is above a day", who, claim.lease_ms);
    }
    if (claim.keep_ms > EZUSB_CLAIM_TIME_MAX_MS) {
        return fail(QMUSB_ERR_ARGUMENT, "%s: a keep time of %u ms is above a day", who,
                    claim.keep_ms);
    }
    return 0;
}

// board->mutex stays held through the whole wait, so other requests on this handle block until it
// ends.
int claimLocked(qmusb_board* board, bool* waited) {
    if (waited != nullptr) *waited = false;
    const uint64_t start = nowNs();
    // Widened before multiplying, since in 32 bits a wait above 4294 ms would overflow.
    const uint64_t waitNs = uint64_t{board->claim.wait_ms} * 1000000u;
    for (;;) {
        // Once the wait is used up the slice is 0, which also keeps the unsigned subtraction from
        // wrapping. A wait_ms of 0 thus asks once, without waiting at the server.
        const uint64_t passed = nowNs() - start;
        // Each request waits at the server for a slice well inside the
        // answer limit, then asks again; the server keeps its place.
        uint64_t sliceMs = passed >= waitNs ? 0 : (waitNs - passed) / 1000000u;
        // Half the limit leaves time for the answer itself: were the limit 2000 ms, a wait of 5000
        // ms would go out in slices of at most 1000 ms.
        const uint64_t limitMs = static_cast<uint64_t>(ezusb::Connection::answerLimitMs()) / 2;
        if (sliceMs > EZUSB_CLAIM_WAIT_MAX_MS) sliceMs = EZUSB_CLAIM_WAIT_MAX_MS;
        if (sliceMs > limitMs) sliceMs = limitMs;
        Answered answered;
        const int rc = claimRequest(board, 0, static_cast<uint32_t>(sliceMs), &answered);
        if (rc != 0) return rc;
        if (answered.state == EZUSB_CLAIM_STATE_GRANTED) return 0;
        if (answered.state == EZUSB_CLAIM_STATE_LAPSED) return lapsed(board, answered.holder);
        if (waited != nullptr) *waited = true;
        if (nowNs() - start >= waitNs) {
            const qmusb_holder& h = answered.holder;
            // Hides the parameter of the same name; this one is message text, empty when no wait
            // was asked for.
            char waited[48] = "";
            if (board->claim.wait_ms != 0) {
                std::snprintf(waited, sizeof waited, " after waiting %s",
                              timeText(board->claim.wait_ms).c_str());
            }
            // Uses fail without keepFailureLocked: losing to another claimer fails this call but
            // does not mark the handle as failed.
            if (h.pid != 0) {
                return fail(QMUSB_ERR_CLAIMED,
                            "board %d: claimed by %s (lease %s, %s left)%s in %s", board->number,
                            h.who, timeText(h.lease_ms).c_str(), timeText(h.left_ms).c_str(),
                            waited, board->directory.c_str());
            }
            return fail(QMUSB_ERR_CLAIMED, "board %d: held for another claimer (%s)%s in %s",
                        board->number, h.who, waited, board->directory.c_str());
        }
    }
}

int releaseLocked(qmusb_board* board) {
    Answered answered;
    return claimRequest(board, EZUSB_CLAIM_RELEASE, 0, &answered);
}

// Unlike claiming and renewing, an ask that finds the claim lapsed still returns 0 and leaves the
// handle's failure unset.
int askLocked(qmusb_board* board, qmusb_holder* holder) {
    Answered answered;
    const int rc = claimRequest(board, EZUSB_CLAIM_ASK, 0, &answered);
    if (rc != 0) return rc;
    if (answered.state == EZUSB_CLAIM_STATE_LAPSED) answered.holder.held = 0;
    *holder = answered.holder;
    return 0;
}

Renewal::Renewal(qmusb_board* board) : board_(board) {
    // Started in the body, when the mutex, condition variable and stop_ that run() uses already
    // exist.
    thread_ = std::thread([this] { run(); });
}

// run() takes board->mutex to renew, so joining while the caller holds it would deadlock.
Renewal::~Renewal() {
    {
        // Set under the lock so that the thread cannot miss the wake-up between testing stop_ and
        // going to sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Renewal::leaseChanged() {
    wake_.notify_all();
}

void Renewal::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        // Read unlocked: set_claim changes it under board->mutex and wakes us.
        const uint64_t thirdNs =
            uint64_t{__atomic_load_n(&board_->claim.lease_ms, __ATOMIC_RELAXED)} * 1000000u / 3;
        // Counted from the last request of any kind, so a busy handle sends no renewals. A lease
        // of 3000 ms is renewed after 1000 ms of silence.
        const uint64_t due = board_->lastSentNs.load(std::memory_order_relaxed) + thirdNs;
        if (nowNs() < due) {
            // nowNs() values serve as steady_clock times here, which needs both to be
            // CLOCK_MONOTONIC. An early wake-up only leads to a new calculation.
            wake_.wait_until(lock,
                             std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due)));
            continue;
        }
        // Released before board->mutex is taken, so the destructor can set stop_ while a request
        // is under way.
        lock.unlock();
        bool failed;
        {
            std::lock_guard<std::mutex> boardLock(board_->mutex);
            failed = board_->failure != 0;
            // A request may have gone out while this thread waited for the lock.
            if (!failed &&
                nowNs() >= board_->lastSentNs.load(std::memory_order_relaxed) + thirdNs) {
                Answered answered;
                if (claimRequest(board_, 0, 0, &answered) != 0) {
                    failed = true;
                } else if (answered.state != EZUSB_CLAIM_STATE_GRANTED) {
                    // HELD counts as a lapse too: this handle had the lease, so any answer but a
                    // grant means it is lost.
                    lapsed(board_, answered.holder);
                    failed = true;
                }
            }
        }
        lock.lock();
        // A failed handle has no lease to renew; its calls tell the failure.
        if (failed) break;
    }
}

}  // namespace qmusb
