/*
 * Decides which connection may claim one board, and brings the outputs to the claim's safe word
 * when its holder closes without a keep time or its lease or keep time runs out. Requests reach
 * answer() first: it handles claim requests itself, renews the holder's lease on other ones and
 * refuses a connection whose claim lapsed. Request threads and the timer thread share holder_,
 * waiters_, lapsed_, releasing_ and safeWordLast_ under mutex_, and changed_ wakes both blocked
 * claimers and the timer. endLocked() releases the mutex for its device traffic, with releasing_
 * barring new grants meanwhile.
 */
#include "serving/claims.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ezusb/ioctl.h"
#include "ezusb/protocol.h"
#include "packets/quillmar_packets.h"
#include "qm/hex.h"
#include "qm/hot.h"
#include "serving/peer_name.h"

namespace serving {

namespace {

// A waiter between two of its requests keeps its place this long: its next
// request is one round trip away, more over a slow link.
constexpr std::chrono::milliseconds kWaiterGrace(2000);

static_assert(EZUSB_ERROR_CLAIM_LAPSED == ezusb::kErrorBusy, "one busy error");

// Little-endian: the bytes A5 00 give 0x00A5. The caller checks first that both bytes are there.
uint16_t getU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void refuse(ezusb::BoardDevice& device, const ezusb::Request& request, ezusb::Answer* answer) {
    device.refused(request, ezusb::kErrorInvalidParameter);
    answer->ok = false;
    answer->error = ezusb::kErrorInvalidParameter;
    answer->data.clear();
}

// Rounded up, so a deadline 0.4 ms away still reads 1 and not 0. One that has passed gives 0,
// where a plain cast of the negative count would wrap to a huge time.
uint32_t msLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
}

}  // namespace

// Looked up on first use and then kept in the holder, even a const one, so later lines still name
// a process that has gone. For the shared holder_ the caller has mutex_.
const std::string& Claims::nameOf(const Holder& holder) {
    if (holder.name.empty()) holder.name = peerName(holder.pid, holder.uid);
    return holder.name;
}

// Whole seconds first, so 3000 gives "3 s" and 0 gives "0 s"; 250 gives "250 ms" and 1500 gives
// "1.5 s".
std::string claimTime(uint32_t ms) {
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    if (ms < 1000) return std::to_string(ms) + " ms";
    char text[32];
    std::snprintf(text, sizeof text, "%.3g s", ms / 1000.0);
    return text;
}

Claims::Claims(ezusb::BoardDevice& device, LogLine log) : device_(device), log_(std::move(log)) {
    // Started in the body, once the members are constructed, since the thread uses the mutex and
    // the condition at once.
    timer_ = std::thread([this] { runTimer(); });
}

Claims::~Claims() {
    stop();
}

// The flag is set under the mutex, so the timer cannot miss the wake-up between testing it and
// going to sleep. Claimers blocked in answerClaim() wake too and are answered as held. A claim
// still standing is not ended, and no safe word is written. A second call, as from the destructor,
// finds nothing to join.
void Claims::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
    if (timer_.joinable()) timer_.join();
}

// True means the answer is filled in; false leaves the request to the caller. A connection that
// neither holds the claim nor lost one gets false, even while another holds the board.
QM_HOT bool Claims::answer(const ezusb::Request& request, ezusb::Answer* answer) {
    if (request.code == EZUSB_IOCTL_CLAIM) {
        answerClaim(request, answer);
        return true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (holder_ && holder_->connection == request.connection && !holder_->closed) {
        // The timer needs no wake-up: this only moves the deadline later, so it wakes at the old
        // one, finds it is not due and sleeps again.
        holder_->deadline = Clock::now() + std::chrono::milliseconds(holder_->leaseMs);
        return false;
    }
    if (lapsed_.count(request.connection) != 0) {
        // Its driver may not know yet that it let go; it must not drive the
        // board again, over a claimer that may have it now, nor take a
        // reading for a sign that it still holds it.
        answer->ok = false;
        answer->error = EZUSB_ERROR_CLAIM_LAPSED;
        answer->data.clear();
        return true;
    }
    return false;
}

void Claims::written() {
    std::lock_guard<std::mutex> lock(mutex_);
    safeWordLast_ = false;
}

// Called with mutex_ held. A given `why` takes the place of the holder's name, while the holder's
// ids and times are still filled in; without a holder those fields stay 0 from the assign.
void Claims::fillAnswer(uint32_t state, uint64_t connection, const std::string& why,
                        ezusb::Answer* answer) const {
    answer->data.assign(EZUSB_CLAIM_ANSWER_SIZE, 0);
    uint8_t* out = answer->data.data();
    ezusb::putU32(out + EZUSB_CLAIM_ANSWER_STATE, state);
    std::string text = why;
    if (holder_) {
        ezusb::putU32(out + EZUSB_CLAIM_ANSWER_PID, static_cast<uint32_t>(holder_->pid));
        ezusb::putU32(out + EZUSB_CLAIM_ANSWER_UID, holder_->uid);
        ezusb::putU32(out + EZUSB_CLAIM_ANSWER_LEASE_MS, holder_->leaseMs);
        ezusb::putU32(out + EZUSB_CLAIM_ANSWER_LEFT_MS, msLeft(holder_->deadline));
        if (text.empty()) {
            text = nameOf(*holder_);
            if (holder_->closed) text += ", closed and kept for " + claimTime(holder_->keepMs);
        }
    } else if (text.empty() && !waiters_.empty() && waiters_.front().connection != connection) {
        text = "waiting first: " + waiters_.front().name;
    } else if (text.empty() && releasing_) {
        text = "being let go";
    }
    ezusb::putU32(out + EZUSB_CLAIM_ANSWER_WAITING, static_cast<uint32_t>(waiters_.size()));
    // Cut at a character boundary, always NUL-ended.
    size_t n = std::min<size_t>(text.size(), EZUSB_CLAIM_HOLDER_SIZE - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    // Byte n is the first one left out: cutting the three bytes of "aé" at 2 would split the é, so
    // n steps back to 1 and only "a" is copied. The zeros already in the buffer end the text.
    std::memcpy(out + EZUSB_CLAIM_ANSWER_HOLDER, text.data(), n);
    answer->ok = true;
    answer->bytes = EZUSB_CLAIM_ANSWER_SIZE;
}

// First come, first served: with a queue, only its front may be granted, so a newcomer cannot
// overtake it.
bool Claims::grantableLocked(uint64_t connection) const {
    // A word kept after its holder closed is there to outlast the holder,
    // not to keep the next driver out: that one takes the board as it is.
    if ((holder_ && !holder_->closed) || releasing_) return false;
    return waiters_.empty() || waiters_.front().connection == connection;
}

// A waiter whose request is blocked in answerClaim() is kept whatever its time; one between
// requests goes once its grace is over. The wake-up matters because removing the front may make
// the next waiter grantable.
void Claims::pruneWaitersLocked(Clock::time_point now) {
    const auto gone = [now](const Waiter& w) { return !w.asking && w.expires <= now; };
    const size_t before = waiters_.size();
    waiters_.erase(std::remove_if(waiters_.begin(), waiters_.end(), gone), waiters_.end());
    if (waiters_.size() != before) changed_.notify_all();
}

// A claim request may block its thread for up to waitMs. The lapsed test comes before release and
// claim, so a connection whose claim ran out cannot claim again: its entry stays until closed()
// removes it, and the driver needs a new connection.
void Claims::answerClaim(const ezusb::Request& request, ezusb::Answer* answer) {
    if (request.input.size() < EZUSB_CLAIM_REQUEST_SIZE ||
        request.outLen < EZUSB_CLAIM_ANSWER_SIZE) {
        return refuse(device_, request, answer);
    }
    const uint8_t* in = request.input.data();
    const uint32_t flags = ezusb::getU32(in + EZUSB_CLAIM_FLAGS);
    const uint32_t leaseMs = ezusb::getU32(in + EZUSB_CLAIM_LEASE_MS);
    const uint32_t keepMs = ezusb::getU32(in + EZUSB_CLAIM_KEEP_MS);
    const uint16_t safeOutput = getU16(in + EZUSB_CLAIM_SAFE_OUTPUT);
    const uint16_t safeEnable = getU16(in + EZUSB_CLAIM_SAFE_ENABLE);
    const uint32_t waitMs = ezusb::getU32(in + EZUSB_CLAIM_WAIT_MS);
    const bool ask = (flags & EZUSB_CLAIM_ASK) != 0;
    const bool release = (flags & EZUSB_CLAIM_RELEASE) != 0;
    if ((flags & ~(EZUSB_CLAIM_ASK | EZUSB_CLAIM_RELEASE)) != 0 || (ask && release)) {
        return refuse(device_, request, answer);
    }
    // The times count only for a claim; asking and releasing ignore them.
    if (!ask && !release &&
        (leaseMs < EZUSB_CLAIM_LEASE_MIN_MS || leaseMs > EZUSB_CLAIM_TIME_MAX_MS ||
         keepMs > EZUSB_CLAIM_TIME_MAX_MS || waitMs > EZUSB_CLAIM_WAIT_MAX_MS)) {
        return refuse(device_, request, answer);
    }
    const uint64_t connection = request.connection;
    std::unique_lock<std::mutex> lock(mutex_);
    const bool holds = holder_ && holder_->connection == connection && !holder_->closed;
    const auto lapsed = lapsed_.find(connection);
    // Asking only reports: it neither renews the holder's lease nor joins the queue.
    if (ask) {
        if (holds) return fillAnswer(EZUSB_CLAIM_STATE_GRANTED, connection, "", answer);
        if (lapsed != lapsed_.end()) {
            return fillAnswer(EZUSB_CLAIM_STATE_LAPSED, connection, lapsed->second, answer);
        }
        const bool taken = holder_ || releasing_ || !waiters_.empty();
        return fillAnswer(taken ? EZUSB_CLAIM_STATE_HELD : EZUSB_CLAIM_STATE_FREE, connection, "",
                          answer);
    }
    if (lapsed != lapsed_.end()) {
        return fillAnswer(EZUSB_CLAIM_STATE_LAPSED, connection, lapsed->second, answer);
    }
    // From a connection that holds nothing, a release changes nothing and just reports the state.
    if (release) {
        if (holds) {
            // Copied because the reset destroys the claim, whose safe word and name are still
            // needed below.
            const Holder holder = *holder_;
            holder_.reset();
            // A holder that let go at its safe word leaves it to stay, as
            // a claim that ends does.
            std::vector<uint8_t> status;
            safeWordLast_ =
                device_.bulkRead(qmwire::kStatusPipe, qmwire::kPacketSize, &status) ==
                    ezusb::kErrorSuccess &&
                status.size() >= qmwire::kPacketSize &&
                qmwire::getWord(&status[qmwire::status::kOutput]) == holder.safeOutput &&
                qmwire::getWord(&status[qmwire::status::kOutputEnable]) == holder.safeEnable;
            if (log_) log_("claim of " + nameOf(holder) + " released, outputs left as they are");
            changed_.notify_all();
        }
        // Still reported as held when someone waits, since the board goes to the front of the
        // queue next.
        const bool taken = holder_ || releasing_ || !waiters_.empty();
        return fillAnswer(taken ? EZUSB_CLAIM_STATE_HELD : EZUSB_CLAIM_STATE_FREE, connection, "",
                          answer);
    }
    if (holds) {
        // The holder changes its claim; the request renews it too.
        holder_->leaseMs = leaseMs;
        holder_->keepMs = keepMs;
        holder_->safeOutput = safeOutput;
        holder_->safeEnable = safeEnable;
        holder_->deadline = Clock::now() + std::chrono::milliseconds(leaseMs);
        // A shorter lease brings the deadline forward: a timer asleep until one 10 s away would
        // otherwise end a 1 s lease 9 s late.
        changed_.notify_all();
        return fillAnswer(EZUSB_CLAIM_STATE_GRANTED, connection, "", answer);
    }

    // Fixed once, so wake-ups that bring no grant do not lengthen the wait.
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(waitMs);
    std::string name;
    // The grant is tested before the time, so a free board is claimed even with waitMs 0. The wait
    // releases the mutex, so each pass prunes, tests and looks up its place afresh; an iterator
    // from before it may be stale.
    for (;;) {
        pruneWaitersLocked(Clock::now());
        if (grantableLocked(connection)) break;
        auto place = std::find_if(waiters_.begin(), waiters_.end(), [connection](const Waiter& w) {
            return w.connection == connection;
        });
        // With waitMs 0 a claimer that has no place yet is turned away without getting one.
        if (waitMs == 0 || stopped_ || Clock::now() >= until) {
            if (place != waiters_.end()) {
                // Its next request keeps its place.
                place->asking = false;
                place->expires = Clock::now() + kWaiterGrace;
            }
            return fillAnswer(EZUSB_CLAIM_STATE_HELD, connection, "", answer);
        }
        if (place == waiters_.end()) {
            if (name.empty()) name = peerName(request.peerPid, request.peerUid);
            // A waiter is named in answers to others, so at once.
            waiters_.push_back(Waiter{connection, name, true, until});
        } else {
            // Back within the 2000 ms grace, it keeps its turn, and pruning passes it over again
            // while it blocks.
            place->asking = true;
        }
        changed_.wait_until(lock, until);
    }
    // Off the queue before the grant, or the new holder would be counted as waiting behind itself.
    waiters_.erase(
        std::remove_if(waiters_.begin(), waiters_.end(),
                       [connection](const Waiter& w) { return w.connection == connection; }),
        waiters_.end());
    // Only a closed holder can still be here, as grantableLocked() refuses an open one. Its claim
    // is replaced without writing its safe word.
    if (holder_) {
        if (log_) log_("the word " + nameOf(*holder_) + " left is taken over; its keep time ends");
    }
    Holder holder;
    holder.connection = connection;
    holder.pid = request.peerPid;
    holder.uid = request.peerUid;
    holder.name = name;
    // Named now while its process is surely there, when the grant is logged.
    if (log_) nameOf(holder);
    holder.leaseMs = leaseMs;
    holder.keepMs = keepMs;
    holder.safeOutput = safeOutput;
    holder.safeEnable = safeEnable;
    holder.deadline = Clock::now() + std::chrono::milliseconds(leaseMs);
    holder_ = holder;
    // The timer may be asleep with no deadline at all; without this wake-up the new lease might
    // not run out.
    changed_.notify_all();
    if (log_)
        log_("claimed by " + holder.name + ", lease " + claimTime(leaseMs) +
             (keepMs != 0 ? ", keep " + claimTime(keepMs) : std::string()) + ", safe word " +
             qm::hex16(safeOutput) + "/" + qm::hex16(safeEnable));
    fillAnswer(EZUSB_CLAIM_STATE_GRANTED, connection, "", answer);
}

// After stop() this does nothing. Otherwise it forgets the connection as lapsed and as waiter,
// then ends its claim or starts the keep time.
void Claims::closed(uint64_t connection) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopped_) return;
    lapsed_.erase(connection);
    const size_t before = waiters_.size();
    waiters_.erase(
        std::remove_if(waiters_.begin(), waiters_.end(),
                       [connection](const Waiter& w) { return w.connection == connection; }),
        waiters_.end());
    if (waiters_.size() != before) changed_.notify_all();
    if (!holder_ || holder_->connection != connection || holder_->closed) return;
    // The safe word is then written on the calling thread, before this returns.
    if (holder_->keepMs == 0) return endLocked(lock, "closed", false);
    holder_->closed = true;
    // From here the deadline means the end of the keep time: with keepMs 5000 the timer ends the
    // claim 5 s from now, unless another claimer takes the board first.
    holder_->deadline = Clock::now() + std::chrono::milliseconds(holder_->keepMs);
    if (log_) log_(nameOf(*holder_) + " closed; its word stays for " + claimTime(holder_->keepMs));
    changed_.notify_all();
}

// Needs holder_ set and the lock held; it unlocks for the device traffic and returns with the lock
// held again, so callers must not rely on what they read before. `lapse` is for a connection that
// is still open and has to be refused from now on.
void Claims::endLocked(std::unique_lock<std::mutex>& lock, const std::string& why, bool lapse) {
    const Holder holder = *holder_;
    holder_.reset();
    releasing_ = true;
    if (lapse) lapsed_[holder.connection] = "the claim was dropped: " + why;
    // The lapse and releasing_ are recorded before this: the old holder's next request is refused
    // and no waiter is granted the board while the safe word is on its way.
    lock.unlock();

    std::string result;
    std::vector<uint8_t> status;
    uint32_t error = device_.bulkRead(qmwire::kStatusPipe, qmwire::kPacketSize, &status);
    // A failed or short read counts as not knowing the outputs, so the safe word is written
    // anyway. The size test also guards the word reads below.
    const bool known = error == ezusb::kErrorSuccess && status.size() >= qmwire::kPacketSize;
    if (known && qmwire::getWord(&status[qmwire::status::kOutput]) == holder.safeOutput &&
        qmwire::getWord(&status[qmwire::status::kOutputEnable]) == holder.safeEnable) {
        result = "; the outputs were at its safe word " + qm::hex16(holder.safeOutput) + "/" +
                 qm::hex16(holder.safeEnable);
    } else {
        std::vector<uint8_t> packet(qmwire::kPacketSize, 0);
        qmwire::putWord(&packet[qmwire::command::kOutput], holder.safeOutput);
        qmwire::putWord(&packet[qmwire::command::kOutputEnable], holder.safeEnable);
        uint32_t sent = 0;
        error = device_.bulkWrite(qmwire::kCommandPipe, packet, &sent);
        result = error == ezusb::kErrorSuccess
                     ? "; safe word " + qm::hex16(holder.safeOutput) + "/" +
                           qm::hex16(holder.safeEnable) + " written"
                     : "; cannot write its safe word: error " + std::to_string(error);
    }

    lock.lock();
    releasing_ = false;
    safeWordLast_ = true;
    if (log_) log_("claim of " + nameOf(holder) + " ended: " + why + result);
    changed_.notify_all();
}

// True while a claim stands or is ending, and after one until written() is called, as long as the
// outputs were left at its safe word.
bool Claims::leavesOutputs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return holder_ || releasing_ || safeWordLast_;
}

// A copy taken under the mutex. Without a holder only the waiting count is set; for a kept word,
// `left` is what remains of the keep time.
ClaimState Claims::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    ClaimState state;
    state.waiting = waiters_.size();
    if (!holder_) return state;
    state.held = true;
    state.kept = holder_->closed;
    state.pid = holder_->pid;
    state.uid = holder_->uid;
    state.holder = nameOf(*holder_);
    state.leaseMs = holder_->leaseMs;
    state.keepMs = holder_->keepMs;
    state.safeOutput = holder_->safeOutput;
    state.safeEnable = holder_->safeEnable;
    state.left = std::chrono::milliseconds(msLeft(holder_->deadline));
    return state;
}

// Sleeps until the nearest deadline and works everything out again at each wake-up, so an early or
// needless one does no harm.
void Claims::runTimer() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopped_) {
        const Clock::time_point now = Clock::now();
        pruneWaitersLocked(now);
        if (holder_ && now >= holder_->deadline) {
            if (holder_->closed) {
                endLocked(lock, "kept for " + claimTime(holder_->keepMs), false);
            } else {
                endLocked(lock, "lease ran out after " + claimTime(holder_->leaseMs), true);
            }
            // endLocked() let the mutex go, so `now`, the holder and stopped_ may all have
            // changed.
            continue;
        }
        std::optional<Clock::time_point> next;
        if (holder_) next = holder_->deadline;
        // Blocked waiters are left out, since they watch their own deadline in answerClaim().
        for (const Waiter& w : waiters_) {
            if (!w.asking && (!next || w.expires < *next)) next = w.expires;
        }
        if (next) {
            changed_.wait_until(lock, *next);
        } else {
            changed_.wait(lock);
        }
    }
}

}  // namespace serving
