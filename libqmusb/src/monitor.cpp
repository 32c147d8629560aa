// Boards coming and going, seen through inotify on the device directory; a
// directory that does not exist yet is waited for through its nearest
// existing ancestor.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "clock.h"
#include "directory.h"
#include "errors.h"
#include "ezusb/device_dir.h"
#include "fork_guard.h"
#include "qmusb.h"

struct qmusb_monitor {
    unsigned generation = 0;
    std::string directory;
    int inotifyFd = -1;
    int readyFd = -1;  // eventfd: readable while events wait in `queue`
    int pollFd = -1;   // epoll over both: the descriptor callers wait on
    int directoryWatch = -1;
    int ancestorWatch = -1;
    std::string ancestor;
    std::set<int> present;
    std::deque<qmusb_hotplug_event> queue;
    bool signalled = false;

    ~qmusb_monitor() {
        for (int fd : {pollFd, readyFd, inotifyFd}) {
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

void signalReady(qmusb_monitor* m) {
    if (m->queue.empty() || m->signalled) return;
    const uint64_t one = 1;
    if (write(m->readyFd, &one, sizeof one) == sizeof one) m->signalled = true;
}

void add(qmusb_monitor* m, uint32_t kind, int number) {
    const bool known = m->present.count(number) != 0;
    if (kind == QMUSB_BOARD_ARRIVED && known) return;
    if (kind == QMUSB_BOARD_LEFT && !known) return;
    if (kind == QMUSB_BOARD_ARRIVED) {
        m->present.insert(number);
    } else {
        m->present.erase(number);
    }
    qmusb_hotplug_event event{};
    event.kind = kind;
    event.number = number;
    event.time_ns = nowNs();
    m->queue.push_back(event);
}

// The boards in the directory now, against those known: arrivals ascending
// first, then departures.
void rescan(qmusb_monitor* m) {
    std::vector<int> numbers;
    if (listBoards(m->directory, "monitor", &numbers) != 0) numbers.clear();
    for (int n : numbers) add(m, QMUSB_BOARD_ARRIVED, n);
    const std::set<int> now(numbers.begin(), numbers.end());
    std::vector<int> gone;
    for (int n : m->present) {
        if (now.count(n) == 0) gone.push_back(n);
    }
    for (int n : gone) add(m, QMUSB_BOARD_LEFT, n);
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
        // both, and add() takes it once.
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
    m->ancestor = ancestor;
    // It may have appeared before the watch was in place.
    struct stat st;
    if (lstat(m->directory.c_str(), &st) == 0) return attach(m);
    return 0;
}

// Takes what inotify has for the monitor without waiting.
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
            const std::optional<int> parsed =
                e->len != 0 ? ezusb::parseSocketName(e->name) : std::nullopt;
            if (!parsed) continue;
            const int number = *parsed;
            if ((e->mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
                struct stat st;
                const std::string path = ezusb::socketPath(m->directory, number);
                if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
                    add(m, QMUSB_BOARD_ARRIVED, number);
                }
            } else if ((e->mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
                add(m, QMUSB_BOARD_LEFT, number);
            }
        }
    }
    int rc = 0;
    if (reattach) {
        rc = attach(m);
    } else if (overflow) {
        rescan(m);
    }
    signalReady(m);
    return rc;
}

int usable(qmusb_monitor* m) {
    if (m == nullptr) return fail(QMUSB_ERR_ARGUMENT, "monitor is NULL");
    if (m->generation != forkGeneration()) {
        return fail(QMUSB_ERR_FORKED, "monitor: it belongs to the parent of this process");
    }
    return 0;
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
    m->pollFd = epoll_create1(EPOLL_CLOEXEC);
    if (m->inotifyFd < 0 || m->readyFd < 0 || m->pollFd < 0) {
        return fail(QMUSB_ERR_SYSTEM, "monitor: no descriptor (%s)", std::strerror(errno));
    }
    for (int fd : {m->inotifyFd, m->readyFd}) {
        epoll_event watch{};
        watch.events = EPOLLIN;
        watch.data.fd = fd;
        if (epoll_ctl(m->pollFd, EPOLL_CTL_ADD, fd, &watch) != 0) {
            return fail(QMUSB_ERR_SYSTEM, "monitor: epoll (%s)", std::strerror(errno));
        }
    }
    const int rc = attach(m.get());
    if (rc != 0) return rc;
    signalReady(m.get());
    *monitor = m.release();
    return 0;
}

extern "C" int qmusb_monitor_fd(qmusb_monitor* monitor) {
    const int rc = usable(monitor);
    if (rc != 0) return rc;
    return monitor->pollFd;
}

extern "C" int qmusb_monitor_read(qmusb_monitor* monitor, struct qmusb_hotplug_event* events,
                                  size_t count, int timeout_ms) {
    int rc = usable(monitor);
    if (rc != 0) return rc;
    if (events == nullptr || count == 0) return fail(QMUSB_ERR_ARGUMENT, "monitor: no room");
    if (timeout_ms < -1) return fail(QMUSB_ERR_ARGUMENT, "monitor: time-out %d ms", timeout_ms);
    const uint64_t deadline = timeout_ms > 0 ? nowNs() + uint64_t(timeout_ms) * 1000000u : 0;
    for (;;) {
        rc = drain(monitor);
        if (rc != 0) return rc;
        if (!monitor->queue.empty()) break;
        int waitMs = timeout_ms;
        if (timeout_ms == 0) return 0;
        if (timeout_ms > 0) {
            const uint64_t now = nowNs();
            if (now >= deadline) return 0;
            waitMs = static_cast<int>((deadline - now + 999999) / 1000000);
        }
        epoll_event ready;
        epoll_wait(monitor->pollFd, &ready, 1, waitMs);
    }
    size_t taken = 0;
    while (taken < count && !monitor->queue.empty()) {
        events[taken++] = monitor->queue.front();
        monitor->queue.pop_front();
    }
    if (monitor->queue.empty() && monitor->signalled) {
        uint64_t value;
        if (read(monitor->readyFd, &value, sizeof value) == sizeof value) {
            monitor->signalled = false;
        }
    }
    return static_cast<int>(taken);
}

extern "C" void qmusb_monitor_close(qmusb_monitor* monitor) {
    delete monitor;
}
