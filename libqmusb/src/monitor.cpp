// Boards coming and going, seen through inotify on the device directory by a
// thread of the monitor's own; a directory that does not exist yet is waited
// for through its nearest existing ancestor. A board's server is watched
// through a pidfd, so a server killed with its socket left behind is a
// board gone.
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "directory.h"
#include "errors.h"
#include "ezusb/device_dir.h"
#include "fork_guard.h"
#include "liveness.h"
#include "qmusb.h"

struct qmusb_monitor {
    unsigned generation = 0;
    std::string directory;
    int inotifyFd = -1;
    int readyFd = -1;  // eventfd: readable while events (or a failure) wait
    int stopFd = -1;   // eventfd: readable once the thread is to end
    int epollFd = -1;  // the thread's wait: inotify, stopFd and the pidfds
    pthread_t thread{};
    bool threadStarted = false;

    // The thread's own (before it starts, qmusb_monitor_open's).
    int directoryWatch = -1;
    int ancestorWatch = -1;
    struct Server {
        int pidfd = -1;  // -1: not watched
        pid_t pid = 0;
    };
    std::map<int, Server> present;  // board number -> its server

    // Shared with readers.
    std::mutex mutex;
    std::condition_variable queued;
    std::deque<qmusb_hotplug_event> queue;
    bool signalled = false;
    int failure = 0;  // once set, reads give it when the queue is empty
    char failureMessage[384] = {};

    ~qmusb_monitor() {
        for (const auto& board : present) {
            if (board.second.pidfd >= 0) close(board.second.pidfd);
        }
        for (int fd : {epollFd, stopFd, readyFd, inotifyFd}) {
            if (fd >= 0) close(fd);
        }
    }
};

namespace qmusb {

namespace {

constexpr uint32_t kDirectoryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
constexpr uint32_t kAncestorEvents =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// epoll tags: a pidfd's is its board number, which is never negative.
constexpr uint64_t kInotifyTag = uint64_t{1} << 32;
constexpr uint64_t kStopTag = (uint64_t{1} << 32) + 1;

// A board's socket appears a moment before its server listens on it, and a
// server seen to end may close its socket a moment later: such a socket is
// asked again, for this long.
constexpr int kSettleTries = 10;
constexpr auto kSettlePause = std::chrono::milliseconds(10);

// Makes the ready descriptor readable; called with m->mutex held.
void signalLocked(qmusb_monitor* m) {
    if (m->signalled) return;
    const uint64_t one = 1;
    if (write(m->readyFd, &one, sizeof one) == sizeof one) m->signalled = true;
}

void push(qmusb_monitor* m, uint32_t kind, int number) {
    qmusb_hotplug_event event{};
    event.kind = kind;
    event.number = number;
    event.time_ns = nowNs();
    std::lock_guard<std::mutex> lock(m->mutex);
    m->queue.push_back(event);
    signalLocked(m);
    m->queued.notify_all();
}

void unwatchServer(qmusb_monitor* m, qmusb_monitor::Server* server) {
    if (server->pidfd >= 0) {
        epoll_ctl(m->epollFd, EPOLL_CTL_DEL, server->pidfd, nullptr);
        close(server->pidfd);
    }
    server->pidfd = -1;
    server->pid = 0;
}

void leave(qmusb_monitor* m, int number) {
    const auto it = m->present.find(number);
    if (it == m->present.end()) return;
    unwatchServer(m, &it->second);
    m->present.erase(it);
    push(m, QMUSB_BOARD_LEFT, number);
}

// Watches the process of board `number`'s server, when it can be told (a
// server in another pid namespace cannot be); false when it has ended
// already.
bool watchServer(qmusb_monitor* m, int number, pid_t pid) {
    qmusb_monitor::Server& server = m->present[number];
    unwatchServer(m, &server);
    if (pid <= 0) return true;
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno != ESRCH;
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.u64 = static_cast<uint64_t>(number);
    if (epoll_ctl(m->epollFd, EPOLL_CTL_ADD, fd, &watch) != 0) {
        close(fd);
        return true;
    }
    server.pidfd = fd;
    server.pid = pid;
    return true;
}

// Asks a socket that the directory shows whether a server listens on it.
// `settle`: it may have just appeared, and its server may not listen yet.
Served ask(qmusb_monitor* m, int number, bool settle, pid_t* pid) {
    const std::string path = ezusb::socketPath(m->directory, number);
    Served served = probeSocket(path, pid);
    for (int i = 1; settle && served == Served::stale && i < kSettleTries; ++i) {
        std::this_thread::sleep_for(kSettlePause);
        served = probeSocket(path, pid);
    }
    return served;
}

// A board socket the directory shows now: an arrival unless it is known.
// `justMade` (an inotify event): one already gone is an arrival still, its
// departure coming with its removal, or at once for a socket nobody listens
// on. Otherwise (a listing) only a board whose server listens counts.
void arrive(qmusb_monitor* m, int number, bool justMade) {
    if (m->present.count(number) != 0) return;
    pid_t pid = 0;
    const Served served = ask(m, number, true, &pid);
    if (!justMade && served != Served::yes) return;
    m->present[number] = {};
    push(m, QMUSB_BOARD_ARRIVED, number);
    if (served == Served::stale || (served == Served::yes && !watchServer(m, number, pid))) {
        leave(m, number);
    }
}

// The server of a board known has ended. Its socket is stale then, unless
// another server has taken the number meanwhile. The dying process may
// close its sockets a moment after it is seen to end.
void serverEnded(qmusb_monitor* m, int number) {
    const auto it = m->present.find(number);
    if (it == m->present.end()) return;
    const pid_t ended = it->second.pid;
    unwatchServer(m, &it->second);
    for (int i = 0; i < kSettleTries; ++i) {
        pid_t pid = 0;
        if (ask(m, number, false, &pid) != Served::yes) break;
        if (pid != ended) {
            if (!watchServer(m, number, pid)) break;
            return;
        }
        std::this_thread::sleep_for(kSettlePause);
    }
    leave(m, number);
}

// The boards in the directory now, against those known: arrivals ascending
// first, then departures.
void rescan(qmusb_monitor* m) {
    std::vector<int> numbers;
    if (listBoards(m->directory, "monitor", &numbers) != 0) numbers.clear();
    for (int n : numbers) arrive(m, n, false);
    const std::set<int> now(numbers.begin(), numbers.end());
    std::vector<int> gone;
    for (const auto& board : m->present) {
        if (now.count(board.first) == 0) gone.push_back(board.first);
    }
    for (int n : gone) leave(m, n);
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void dropWatches(qmusb_monitor* m) {
    if (m->directoryWatch >= 0) inotify_rm_watch(m->inotifyFd, m->directoryWatch);
    if (m->ancestorWatch >= 0) inotify_rm_watch(m->inotifyFd, m->ancestorWatch);
    m->directoryWatch = -1;
    m->ancestorWatch = -1;
}

// Watches the directory when it is there and usable, else its nearest
// existing ancestor; then brings the known boards up to date. Returns 0 or
// a code with the message set.
int attach(qmusb_monitor* m) {
    dropWatches(m);
    int lookup = 0;
    if (ezusb::deviceDirectoryIsSafe(m->directory, &lookup)) {
        // Watch first, then list: a board that comes in between is in one or
        // both, and arrive() takes it once.
        m->directoryWatch = inotify_add_watch(m->inotifyFd, m->directory.c_str(), kDirectoryEvents);
        if (m->directoryWatch >= 0) {
            rescan(m);
            return 0;
        }
        lookup = errno;
        if (lookup != ENOENT) {
            return fail(QMUSB_ERR_SYSTEM, "monitor: cannot watch %s (%s)", m->directory.c_str(),
                        std::strerror(lookup));
        }
    } else if (lookup != ENOENT) {
        return directoryFailed(m->directory, "monitor");
    }
    // Not there (yet): every board known has left.
    rescan(m);
    std::string ancestor = parentOf(m->directory);
    for (;;) {
        m->ancestorWatch = inotify_add_watch(m->inotifyFd, ancestor.c_str(), kAncestorEvents);
        if (m->ancestorWatch >= 0 || ancestor == "/" || ancestor == ".") break;
        ancestor = parentOf(ancestor);
    }
    if (m->ancestorWatch < 0) {
        return fail(QMUSB_ERR_SYSTEM, "monitor: cannot watch any folder above %s (%s)",
                    m->directory.c_str(), std::strerror(errno));
    }
    // It may have appeared before the watch was in place.
    struct stat st;
    if (lstat(m->directory.c_str(), &st) == 0) return attach(m);
    return 0;
}

// Takes what inotify has, in the order the directory showed it.
int drain(qmusb_monitor* m) {
    alignas(inotify_event) char buffer[4096];
    bool reattach = false;
    bool overflow = false;
    for (;;) {
        const ssize_t n = read(m->inotifyFd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;  // EAGAIN: nothing more
        }
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if ((e->mask & IN_Q_OVERFLOW) != 0) {
                overflow = true;
                continue;
            }
            if (e->wd == m->ancestorWatch && m->ancestorWatch >= 0) {
                reattach = true;
                continue;
            }
            if (e->wd != m->directoryWatch || m->directoryWatch < 0) continue;
            if ((e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
                reattach = true;
                continue;
            }
            if (e->len == 0) continue;
            const std::optional<int> parsed = ezusb::parseSocketName(e->name);
            if (!parsed) continue;
            const int number = *parsed;
            if ((e->mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
                struct stat st;
                const std::string path = ezusb::socketPath(m->directory, number);
                // Gone already, it was there: what it was the name tells.
                const bool gone = lstat(path.c_str(), &st) != 0 && errno == ENOENT;
                if (gone || S_ISSOCK(st.st_mode)) arrive(m, number, true);
            } else if ((e->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
                leave(m, number);
            }
        }
    }
    if (reattach) return attach(m);
    if (overflow) rescan(m);
    return 0;
}

void failMonitor(qmusb_monitor* m, int code) {
    std::lock_guard<std::mutex> lock(m->mutex);
    m->failure = code;
    std::snprintf(m->failureMessage, sizeof m->failureMessage, "%s", qmusb_last_error_message());
    signalLocked(m);
    m->queued.notify_all();
}

void* run(void* arg) {
    auto* m = static_cast<qmusb_monitor*>(arg);
    for (;;) {
        epoll_event ready[16];
        const int n = epoll_wait(m->epollFd, ready, 16, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(QMUSB_ERR_SYSTEM, "monitor: waiting failed (%s)", std::strerror(errno));
            failMonitor(m, QMUSB_ERR_SYSTEM);
            return nullptr;
        }
        std::vector<int> ended;
        bool changed = false;
        for (int i = 0; i < n; ++i) {
            if (ready[i].data.u64 == kStopTag) return nullptr;
            if (ready[i].data.u64 == kInotifyTag) {
                changed = true;
            } else {
                ended.push_back(static_cast<int>(ready[i].data.u64));
            }
        }
        // The directory first: a server that removed its socket on its way
        // out has left by that.
        if (changed) {
            const int rc = drain(m);
            if (rc != 0) {
                failMonitor(m, rc);
                dropWatches(m);
            }
        }
        for (int number : ended) serverEnded(m, number);
    }
}

int usable(qmusb_monitor* m) {
    if (m == nullptr) return fail(QMUSB_ERR_ARGUMENT, "monitor is NULL");
    if (m->generation != forkGeneration()) {
        return fail(QMUSB_ERR_FORKED, "monitor: it belongs to the parent of this process");
    }
    return 0;
}

bool addToWait(qmusb_monitor* m, int fd, uint64_t tag) {
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.u64 = tag;
    return epoll_ctl(m->epollFd, EPOLL_CTL_ADD, fd, &watch) == 0;
}

}  // namespace

}  // namespace qmusb

using namespace qmusb;

extern "C" int qmusb_monitor_open(qmusb_monitor** monitor) {
    if (monitor == nullptr) return fail(QMUSB_ERR_ARGUMENT, "monitor: monitor is NULL");
    std::unique_ptr<qmusb_monitor> m(new (std::nothrow) qmusb_monitor);
    if (!m) return fail(QMUSB_ERR_SYSTEM, "monitor: out of memory");
    m->generation = forkGeneration();
    m->directory = ezusb::deviceDirectory();
    m->inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m->readyFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m->stopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m->epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (m->inotifyFd < 0 || m->readyFd < 0 || m->stopFd < 0 || m->epollFd < 0) {
        return fail(QMUSB_ERR_SYSTEM, "monitor: no descriptor (%s)", std::strerror(errno));
    }
    if (!addToWait(m.get(), m->inotifyFd, kInotifyTag) ||
        !addToWait(m.get(), m->stopFd, kStopTag)) {
        return fail(QMUSB_ERR_SYSTEM, "monitor: epoll (%s)", std::strerror(errno));
    }
    // The boards present are queued before the call returns.
    const int rc = attach(m.get());
    if (rc != 0) return rc;
    const int started = pthread_create(&m->thread, nullptr, run, m.get());
    if (started != 0) {
        return fail(QMUSB_ERR_SYSTEM, "monitor: no thread (%s)", std::strerror(started));
    }
    m->threadStarted = true;
    *monitor = m.release();
    return 0;
}

extern "C" int qmusb_monitor_fd(qmusb_monitor* monitor) {
    const int rc = usable(monitor);
    if (rc != 0) return rc;
    return monitor->readyFd;
}

extern "C" int qmusb_monitor_read(qmusb_monitor* monitor, struct qmusb_hotplug_event* events,
                                  size_t count, int timeout_ms) {
    const int rc = usable(monitor);
    if (rc != 0) return rc;
    if (events == nullptr || count == 0) return fail(QMUSB_ERR_ARGUMENT, "monitor: no room");
    if (timeout_ms < -1) return fail(QMUSB_ERR_ARGUMENT, "monitor: time-out %d ms", timeout_ms);
    std::unique_lock<std::mutex> lock(monitor->mutex);
    const auto waiting = [monitor] { return !monitor->queue.empty() || monitor->failure != 0; };
    if (timeout_ms < 0) {
        monitor->queued.wait(lock, waiting);
    } else if (!monitor->queued.wait_for(lock, std::chrono::milliseconds(timeout_ms), waiting)) {
        return 0;
    }
    size_t taken = 0;
    while (taken < count && !monitor->queue.empty()) {
        events[taken++] = monitor->queue.front();
        monitor->queue.pop_front();
    }
    if (taken == 0) return failWith(monitor->failure, monitor->failureMessage);
    // Readable only while something waits.
    if (monitor->queue.empty() && monitor->failure == 0 && monitor->signalled) {
        uint64_t value;
        if (read(monitor->readyFd, &value, sizeof value) == sizeof value) {
            monitor->signalled = false;
        }
    }
    return static_cast<int>(taken);
}

extern "C" void qmusb_monitor_close(qmusb_monitor* monitor) {
    if (monitor == nullptr) return;
    if (monitor->generation != forkGeneration()) {
        // The thread and the locks are the parent's: only the descriptors
        // are this process's, and the rest is left, not freed.
        for (const auto& board : monitor->present) {
            if (board.second.pidfd >= 0) close(board.second.pidfd);
        }
        for (int fd : {monitor->epollFd, monitor->stopFd, monitor->readyFd, monitor->inotifyFd}) {
            if (fd >= 0) close(fd);
        }
        return;
    }
    if (monitor->threadStarted) {
        const uint64_t one = 1;
        if (write(monitor->stopFd, &one, sizeof one) != sizeof one) {
            // An eventfd just made has room; the thread is joined either way.
        }
        pthread_join(monitor->thread, nullptr);
    }
    delete monitor;
}
