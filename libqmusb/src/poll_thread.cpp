// One poll thread for every watch of the process. A thread per board woke
// twice per poll (its pace, its answer); this one wakes once for all boards
// whose polls fall due together and takes their answers from one epoll set.
// Each board keeps its own pace (never a request sooner than a pace after
// its last one, whoever sent that) and its own answer limit: a board that
// stalls holds only its own polls.
#include "poll_thread.h"

#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "board.h"
#include "clock.h"
#include "errors.h"
#include "events.h"
#include "ezusb/client.h"
#include "fork_guard.h"
#include "qm/hot.h"

namespace qmusb {

namespace {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
// A board whose lock a caller's request holds is looked at again this much
// later; that request moves its next poll anyway.
constexpr uint64_t kBusyRetryNs = 200000;
// Polls due within a tenth of a pace of the first are sent together, at the
// last one's time, so boards polled together stay together.
constexpr uint64_t kGroupShare = 10;
constexpr int kEventsPerWait = 32;

QM_HOT uint64_t dueOf(const Watch* watch) {
    const qmusb_board* board = watch->board;
    return std::max(board->lastRequestNs.load(std::memory_order_relaxed) +
                        board->paceNs.load(std::memory_order_relaxed),
                    watch->poll.notBeforeNs);
}

class PollThread {
  public:
    ~PollThread() {
        for (int fd : {epollFd_, wakeFd_}) {
            if (fd >= 0) close(fd);
        }
    }

    // The descriptors and the thread; 0 or QMUSB_ERR_SYSTEM with the message.
    int start(int number);
    int add(Watch* watch);
    // True when it was the last watch: the thread is to end (end()).
    bool remove(Watch* watch);
    void end();
    // In a child made by fork(): the parent's thread is not there; only the
    // descriptors are this process's.
    void abandon() {
        for (int* fd : {&epollFd_, &wakeFd_}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }

  private:
    static void* main(void* self);
    void run();
    void wake();
    // Waits for answers until `wakeNs` (kNever: until a wake); the events.
    int wait(epoll_event* events, uint64_t wakeNs);
    // Expires late answers, lets leaving watches go, sends the polls due;
    // returns when the thread must look again (kNever: not before a wake).
    uint64_t settle(uint64_t now);
    // Sends the watch's poll when its time has come; false when the watch
    // has ended.
    bool maybeSend(Watch* watch, uint64_t now);
    void takeAnswer(Watch* watch);
    void place(Watch* watch);
    void setArmed(Watch* watch, bool armed);
    // Takes the watch off the thread, after a GONE event when `rc` is set.
    void drop(Watch* watch, int rc);

    int epollFd_ = -1;
    int wakeFd_ = -1;
    pthread_t thread_{};
    // Guards watches_, ending_ and every watch's Poll. Held by the thread but
    // while it waits.
    std::mutex mutex_;
    std::condition_variable dropped_;
    std::vector<Watch*> watches_;
    bool ending_ = false;
    uint64_t waits_ = 0;   // waits begun, under mutex_
    bool coarse_ = false;  // the kernel has no epoll_pwait2: milliseconds only
};

int PollThread::start(int number) {
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event wakeEvent{};
    wakeEvent.events = EPOLLIN;
    wakeEvent.data.ptr = nullptr;
    if (epollFd_ < 0 || wakeFd_ < 0 ||
        epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &wakeEvent) != 0) {
        return fail(QMUSB_ERR_SYSTEM, "board %d: no descriptors for the watch thread (%s)", number,
                    std::strerror(errno));
    }
    // The thread takes no signal: they stay the program's.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const int started = pthread_create(&thread_, nullptr, main, this);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (started != 0) {
        return fail(QMUSB_ERR_SYSTEM, "board %d: no watch thread (%s)", number,
                    std::strerror(started));
    }
    return 0;
}

int PollThread::add(Watch* watch) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        watches_.push_back(watch);
    } catch (const std::bad_alloc&) {
        return fail(QMUSB_ERR_SYSTEM, "board %d: out of memory", watch->board->number);
    }
    // Under the lock: the thread sees the watch's events only once its Poll
    // is set.
    watch->poll = Watch::Poll{};
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = watch;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, watch->board->connection->fd(), &event) != 0) {
        watches_.pop_back();
        return fail(QMUSB_ERR_SYSTEM, "board %d: the watch thread cannot wait for it (%s)",
                    watch->board->number, std::strerror(errno));
    }
    watch->poll.polled = true;
    watch->poll.armed = true;
    wake();
    return 0;
}

bool PollThread::remove(Watch* watch) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (watch->poll.polled) {
        watch->poll.leaving = true;
        wake();
        dropped_.wait(lock, [watch] { return !watch->poll.polled; });
    }
    if (!watches_.empty()) return false;
    ending_ = true;
    wake();
    return true;
}

void PollThread::end() {
    pthread_join(thread_, nullptr);
}

void PollThread::wake() {
    const uint64_t one = 1;
    if (write(wakeFd_, &one, sizeof one) != sizeof one) {
        // Only a full counter fails, and then the thread is woken already.
    }
}

void* PollThread::main(void* self) {
    // Named for top, ps and debuggers.
    pthread_setname_np(pthread_self(), "qmusb-watch");
    static_cast<PollThread*>(self)->run();
    return nullptr;
}

QM_HOT void PollThread::run() {
    epoll_event events[kEventsPerWait];
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_) {
        const uint64_t wakeNs = settle(nowNs());
        ++waits_;
        lock.unlock();
        const int n = wait(events, wakeNs);
        lock.lock();
        if (n == kEventsPerWait) {
            // More may be ready than one wait reports: nothing is known quiet.
            for (Watch* watch : watches_) watch->poll.suspect = true;
        }
        for (int i = 0; i < n; ++i) {
            Watch* watch = static_cast<Watch*>(events[i].data.ptr);
            if (watch == nullptr) {
                uint64_t count;
                if (read(wakeFd_, &count, sizeof count) < 0) {
                    // Another wake took it; nothing is lost.
                }
                continue;
            }
            takeAnswer(watch);
        }
    }
}

QM_HOT int PollThread::wait(epoll_event* events, uint64_t wakeNs) {
    timespec left;
    timespec* timeout = nullptr;
    const uint64_t now = nowNs();
    if (wakeNs != kNever) {
        left = toTimespec(wakeNs > now ? wakeNs - now : 0);
        timeout = &left;
    }
    if (!coarse_) {
        const int n = epoll_pwait2(epollFd_, events, kEventsPerWait, timeout, nullptr);
        if (n >= 0 || errno != ENOSYS) return n;
        coarse_ = true;
    }
    // A kernel before 5.11: whole milliseconds, rounded up so that no poll
    // goes before its time.
    int ms = -1;
    if (wakeNs != kNever) {
        const uint64_t waitMs = wakeNs > now ? (wakeNs - now + 999999) / 1000000 : 0;
        ms = static_cast<int>(std::min<uint64_t>(waitMs, 1000000));
    }
    return epoll_wait(epollFd_, events, kEventsPerWait, ms);
}

QM_HOT uint64_t PollThread::settle(uint64_t now) {
    uint64_t wakeNs = kNever;
    // drop() takes the watch at i off the list: the next one moves there.
    for (size_t i = 0; i < watches_.size();) {
        Watch* watch = watches_[i];
        Watch::Poll& poll = watch->poll;
        if (poll.inFlight && now >= poll.deadlineNs) {
            const int rc = expireStatusLocked(watch->board);
            poll.inFlight = false;
            watch->board->mutex.unlock();
            drop(watch, rc);
            continue;
        }
        if (!poll.inFlight && poll.leaving) {
            drop(watch, 0);
            continue;
        }
        if (!poll.inFlight && !maybeSend(watch, now)) continue;
        if (poll.inFlight) wakeNs = std::min(wakeNs, poll.deadlineNs);
        ++i;
    }
    // The next polls: the first due, and with it those due soon after.
    uint64_t first = kNever;
    uint64_t window = 0;
    for (Watch* watch : watches_) {
        if (watch->poll.inFlight || watch->poll.leaving) continue;
        const uint64_t due = dueOf(watch);
        if (due < first) {
            first = due;
            window = watch->board->paceNs.load(std::memory_order_relaxed) / kGroupShare;
        }
    }
    if (first == kNever) return wakeNs;
    uint64_t last = first;
    for (Watch* watch : watches_) {
        if (watch->poll.inFlight || watch->poll.leaving) continue;
        const uint64_t due = dueOf(watch);
        if (due <= first + window) last = std::max(last, due);
    }
    return std::min(wakeNs, last);
}

QM_HOT bool PollThread::maybeSend(Watch* watch, uint64_t now) {
    qmusb_board* board = watch->board;
    Watch::Poll& poll = watch->poll;
    if (!poll.placed) place(watch);
    if (dueOf(watch) > now) return true;
    if (!board->mutex.try_lock()) {
        // A caller's request runs; it moves the pace on.
        poll.notBeforeNs = now + kBusyRetryNs;
        return true;
    }
    if (dueOf(watch) > now) {
        board->mutex.unlock();
        return true;
    }
    uint64_t sentNs = 0;
    // Bytes that came after the last answer would have woken a wait since;
    // otherwise (the first poll, a wait not begun since, something seen)
    // the send asks the socket.
    const bool quietKnown = poll.answered && !poll.suspect && waits_ > poll.answeredWait;
    int rc = checkFailedLocked(board);
    if (rc == 0) rc = sendStatusLocked(board, &sentNs, quietKnown);
    if (rc != 0) {
        board->mutex.unlock();
        drop(watch, rc);
        return false;
    }
    // The lock stays taken until the answer is in.
    poll.suspect = false;
    poll.inFlight = true;
    poll.sentNs = sentNs;
    poll.deadlineNs = sentNs + uint64_t(ezusb::Connection::answerLimitMs()) * 1000000u;
    if (!poll.armed) setArmed(watch, true);
    return true;
}

QM_HOT void PollThread::takeAnswer(Watch* watch) {
    Watch::Poll& poll = watch->poll;
    if (!poll.polled) return;
    if (!poll.inFlight) {
        // Readable with no poll out: bytes nobody asked for, a closed peer,
        // or a caller's own answer. The next poll asks the socket; until
        // then the descriptor stays out of the wait so it cannot spin.
        poll.suspect = true;
        setArmed(watch, false);
        return;
    }
    qmusb_board* board = watch->board;
    qmusb_state state;
    const int rc = receiveStatusLocked(board, &state);
    if (rc == 1) return;
    poll.inFlight = false;
    poll.answered = true;
    poll.answeredWait = waits_;
    board->mutex.unlock();
    if (rc == 0) {
        takePoll(watch, state.input, poll.sentNs, state.time_ns);
    } else if (rc != QMUSB_ERR_REQUEST) {
        // The board failed only this one poll on QMUSB_ERR_REQUEST.
        drop(watch, rc);
    }
}

void PollThread::place(Watch* watch) {
    watch->poll.placed = true;
    const uint64_t pace = watch->board->paceNs.load(std::memory_order_relaxed);
    const uint64_t own = dueOf(watch);
    for (const Watch* other : watches_) {
        if (other == watch || !other->poll.placed ||
            other->board->paceNs.load(std::memory_order_relaxed) != pace) {
            continue;
        }
        // Its polls fall at `next` and every pace after: the first of them
        // that keeps this board's pace is this board's first poll.
        uint64_t next = other->poll.inFlight ? other->poll.sentNs + pace : dueOf(other);
        if (next < own) next += (own - next + pace - 1) / pace * pace;
        watch->poll.notBeforeNs = next;
        return;
    }
}

void PollThread::setArmed(Watch* watch, bool armed) {
    epoll_event event{};
    event.events = armed ? uint32_t{EPOLLIN} : 0u;
    event.data.ptr = watch;
    if (epoll_ctl(epollFd_, EPOLL_CTL_MOD, watch->board->connection->fd(), &event) == 0) {
        watch->poll.armed = armed;
    }
}

void PollThread::drop(Watch* watch, int rc) {
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, watch->board->connection->fd(), nullptr);
    if (rc != 0) endWatch(watch, rc, watch->poll.sentNs);
    watch->poll.polled = false;
    watches_.erase(std::find(watches_.begin(), watches_.end(), watch));
    dropped_.notify_all();
}

// The process's poll thread, made afresh in a child made by fork(): the
// parent's thread, locks and watches are not the child's.
struct Process {
    unsigned generation = 0;
    std::mutex lifecycle;  // starting and ending the thread
    PollThread* thread = nullptr;
};

std::atomic<Process*> current{nullptr};

Process* process() {
    const unsigned generation = forkGeneration();
    Process* seen = current.load(std::memory_order_acquire);
    while (seen == nullptr || seen->generation != generation) {
        Process* fresh = new (std::nothrow) Process;
        if (fresh == nullptr) return nullptr;
        fresh->generation = generation;
        if (current.compare_exchange_strong(seen, fresh, std::memory_order_acq_rel)) {
            // The parent's copy is left as it is, its lock perhaps held by a
            // parent thread; only its descriptors are closed.
            if (seen != nullptr && seen->thread != nullptr) seen->thread->abandon();
            return fresh;
        }
        delete fresh;
    }
    return seen;
}

}  // namespace

int startPolling(Watch* watch) {
    const int number = watch->board->number;
    Process* p = process();
    if (p == nullptr) return fail(QMUSB_ERR_SYSTEM, "board %d: out of memory", number);
    std::lock_guard<std::mutex> lock(p->lifecycle);
    if (p->thread == nullptr) {
        PollThread* thread = new (std::nothrow) PollThread;
        if (thread == nullptr) return fail(QMUSB_ERR_SYSTEM, "board %d: out of memory", number);
        const int rc = thread->start(number);
        if (rc != 0) {
            delete thread;
            return rc;
        }
        p->thread = thread;
    }
    const int rc = p->thread->add(watch);
    if (rc != 0 && p->thread->remove(watch)) {
        p->thread->end();
        delete p->thread;
        p->thread = nullptr;
    }
    return rc;
}

void stopPolling(Watch* watch) {
    Process* p = process();
    if (p == nullptr) return;
    std::lock_guard<std::mutex> lock(p->lifecycle);
    if (p->thread == nullptr || !p->thread->remove(watch)) return;
    p->thread->end();
    delete p->thread;
    p->thread = nullptr;
}

}  // namespace qmusb
