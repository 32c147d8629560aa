// Server end of the wire protocol: one listening socket per device, a thread
// for each open connection, a stop pipe so that shutdown never waits on a
// peer. Idle threads all wait on the listening socket, and a connection
// wakes one of them, which accepts and serves it: nothing is handed from
// thread to thread while the client waits for its first answer. A thread
// starts only when the last idle one takes a connection, so one is always
// waiting for the next. A connection that would leave none waiting because
// no thread can be started is refused instead, as is one past the cap.
// This pool is for ./bench.sh's open_overhead_per_request_ms and find8_overhead_per_request_ms.
#include "ezusb/server.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "ezusb/device_dir.h"
#include "ezusb/protocol.h"
#include "ezusb/testing.h"
#include "qm/hot.h"
#include "qm/steady_now.h"
#include "request_reader.h"
#include "socket_io.h"

namespace ezusb {

namespace {

std::string lastError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// A socket file left by a server that has gone answers nothing; one that
// answers belongs to a live server. Fails when no probe can be made.
qm::Result<bool> someoneServes(const std::string& path, const sockaddr_un& address,
                               socklen_t length) {
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) return qm::Error{lastError("probe " + path)};
    const int rc = connect(probe, reinterpret_cast<const sockaddr*>(&address), length);
    const bool served = rc == 0 || (errno != ECONNREFUSED && errno != ENOENT);
    close(probe);
    return served;
}

std::atomic<int> threadStartsToFail{0};

// How long a connection to be refused is watched for its first request.
constexpr int kRefusalLookMs = 50;

// std::thread, which throws std::system_error when no thread can be started.
template <typename F>
std::thread startThread(F&& body) {
    for (int left = threadStartsToFail.load(); left > 0;) {
        if (threadStartsToFail.compare_exchange_weak(left, left - 1)) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread");
        }
    }
    return std::thread(std::forward<F>(body));
}

// A default Answer whose data keeps its room: every field is reset, one added
// later too.
QM_HOT void clearAnswer(Answer* answer) {
    std::vector<uint8_t> room = std::move(answer->data);
    room.clear();
    *answer = Answer{};
    answer->data = std::move(room);
}

}  // namespace

struct DeviceServer::Impl {
    // A server thread and the connection it serves, if any.
    struct Conn {
        int fd = -1;  // -1 while the thread is idle
        std::thread thread;
        bool done = false;     // its thread is ending; an idle thread joins it
        bool dropped = false;  // shut down by dropConnections
        uint64_t id = 0;       // of the connection served now
        int32_t peerPid = 0;
        uint32_t peerUid = 0;
    };
    // Idle threads kept; any more end.
    static constexpr int kIdleThreads = 2;

    int number = 0;
    std::string path;
    Handler handler;
    ServerOptions options;
    int listenFd = -1;
    int stopPipe[2] = {-1, -1};  // readable once the server stops
    int reapFd = -1;             // eventfd: a server thread has ended
    dev_t socketDev = 0;
    ino_t socketIno = 0;

    mutable std::mutex mutex;
    std::list<std::unique_ptr<Conn>> conns;
    int idle = 0;           // threads waiting for a connection
    size_t serving = 0;     // connections taken and not yet closed
    bool quieting = false;  // lastConnectionClosed runs
    // A request was served since lastConnectionClosed last ran.
    std::atomic<bool> requestsSinceQuiet{false};
    std::condition_variable quiet;
    bool stopping = false;
    uint64_t lastId = 0;  // under mutex

    ~Impl() {
        for (int fd : {listenFd, stopPipe[0], stopPipe[1], reapFd}) {
            if (fd >= 0) close(fd);
        }
    }

    // Fails, saying why, when no thread could be started.
    qm::Status startIdleLocked();
    size_t liveConnectionsLocked() const;
    void run(Conn* conn);
    // Closes `fd`, a connection not served, and logs why.
    void refuse(int fd, const std::string& why);
    void connectionClosedLocked(Conn* conn, std::unique_lock<std::mutex>& lock);
    void log(const std::string& text) const;
    int nextConnection(int epollFd);
    void serve(Conn* conn);
    bool answer(Conn* conn, const Request& request, Answer& reply);
    void reapEnded();
    void unlinkOwnSocket();
};

qm::Status DeviceServer::Impl::startIdleLocked() {
    auto conn = std::make_unique<Conn>();
    Conn* raw = conn.get();
    try {
        raw->thread = startThread([this, raw] { run(raw); });
    } catch (const std::system_error& e) {
        return qm::Error{e.code().message()};
    }
    ++idle;
    conns.push_back(std::move(conn));
    return qm::Done{};
}

// The connections served whose client is still there. A client that has
// closed is gone at once, while its thread may still finish a request: it
// holds no place under the cap.
size_t DeviceServer::Impl::liveConnectionsLocked() const {
    size_t live = 0;
    for (const auto& conn : conns) {
        if (conn->fd < 0) continue;
        pollfd p{conn->fd, POLLRDHUP, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) continue;
        ++live;
    }
    return live;
}

void DeviceServer::Impl::log(const std::string& text) const {
    if (!options.log || text.empty()) return;
    options.log((options.logPrefix.empty() ? deviceName(number) + ": " : options.logPrefix) + text);
}

void DeviceServer::Impl::refuse(int fd, const std::string& why) {
    // A client sends its first request at once. One that goes without a
    // request asked nothing (a listing that asks whether anyone serves the
    // socket): no refusal to tell of. It is given a moment to tell which.
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    while (poll(&p, 1, kRefusalLookMs) < 0 && errno == EINTR) {
    }
    int waiting = 0;
    const bool gone = (p.revents & (POLLRDHUP | POLLHUP)) != 0 &&
                      ioctl(fd, SIOCINQ, &waiting) == 0 && waiting == 0;
    // Closed unread: the client's first request fails at once.
    close(fd);
    if (!gone) log("connection refused: " + why);
}

// Serves one connection after another until the server stops, or until
// enough other threads are idle.
void DeviceServer::Impl::run(Conn* conn) {
    // A wait set of its own: with EPOLLEXCLUSIVE a connection wakes one
    // waiting thread, not all of them; the stop pipe wakes every one.
    const int epollFd = epoll_create1(EPOLL_CLOEXEC);
    epoll_event listening{};
    listening.events = EPOLLIN | EPOLLEXCLUSIVE;
    listening.data.fd = listenFd;
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.fd = stopPipe[0];
    epoll_event reap{};
    reap.events = EPOLLIN;
    reap.data.fd = reapFd;
    const bool ready = epollFd >= 0 &&
                       epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFd, &listening) == 0 &&
                       epoll_ctl(epollFd, EPOLL_CTL_ADD, stopPipe[0], &stop) == 0 &&
                       epoll_ctl(epollFd, EPOLL_CTL_ADD, reapFd, &reap) == 0;

    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        lock.unlock();
        const int fd = ready ? nextConnection(epollFd) : -1;
        lock.lock();
        --idle;
        if (fd < 0 || stopping) {
            if (fd >= 0) close(fd);
            break;
        }
        std::string why;
        const size_t live = serving < options.maxConnections ? serving : liveConnectionsLocked();
        if (live >= options.maxConnections) {
            why = std::to_string(live) + " connections are open, the most allowed";
        } else if (idle == 0) {
            // Without a thread this one would leave none waiting for the next
            // connection.
            const qm::Status started = startIdleLocked();
            if (!started) why = "cannot start a thread (" + started.error() + ")";
        }
        if (!why.empty()) {
            ++idle;
            lock.unlock();
            refuse(fd, why);
            lock.lock();
            continue;
        }
        // Set under the lock: dropConnections and the destructor see it.
        conn->fd = fd;
        conn->dropped = false;
        conn->id = ++lastId;
        ucred peer{};
        socklen_t peerLength = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) == 0) {
            conn->peerPid = peer.pid;
            conn->peerUid = peer.uid;
        }
        ++serving;
        // What the owner does once the last client has gone is done before
        // anyone else is served.
        quiet.wait(lock, [this] { return !quieting || stopping; });
        if (!stopping) {
            lock.unlock();
            serve(conn);
            if (options.connectionClosed) options.connectionClosed(conn->id);
            lock.lock();
        }
        connectionClosedLocked(conn, lock);
        if (stopping || idle >= kIdleThreads) break;
        ++idle;
    }
    conn->done = true;
    lock.unlock();
    if (epollFd >= 0) close(epollFd);
    const uint64_t one = 1;
    if (write(reapFd, &one, sizeof one) < 0) {
        // The eventfd cannot overflow here; the thread is joined at stop.
    }
}

// Closes the connection of `conn`; after the last one, lets the owner make
// the device safe.
void DeviceServer::Impl::connectionClosedLocked(Conn* conn, std::unique_lock<std::mutex>& lock) {
    // Closed under the lock, so dropConnections never shuts down a
    // descriptor that has been reused.
    close(conn->fd);
    conn->fd = -1;
    --serving;
    if (serving != 0 || stopping || !options.lastConnectionClosed) return;
    // Clients that asked nothing changed nothing: the device is as the last
    // one that did left it, and was made safe then.
    if (!requestsSinceQuiet.exchange(false)) return;
    quieting = true;
    lock.unlock();
    std::string line;
    try {
        line = options.lastConnectionClosed();
    } catch (const std::exception& e) {
        line = std::string("last client gone: ") + e.what();
    }
    log(line);
    lock.lock();
    quieting = false;
    quiet.notify_all();
}

// Waits for the next trusted connection and returns it; -1 once the server
// stops. Joins the threads that have ended meanwhile.
int DeviceServer::Impl::nextConnection(int epollFd) {
    for (;;) {
        epoll_event events[3];
        const int n = epoll_wait(epollFd, events, 3, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        bool incoming = false;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == stopPipe[0]) return -1;
            if (events[i].data.fd == reapFd) {
                uint64_t count;
                // Another idle thread may have taken the count already.
                if (read(reapFd, &count, sizeof count) == sizeof count) reapEnded();
            }
            if (events[i].data.fd == listenFd) incoming = true;
        }
        if (!incoming) continue;
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of resources: the pending connection stays readable, so
                // wait a little instead of spinning on it.
                pollfd stopped = {stopPipe[0], POLLIN, 0};
                poll(&stopped, 1, 100);
            }
            // EAGAIN: another thread took it.
            continue;
        }
        if (!detail::peerIsTrusted(fd)) {
            close(fd);
            continue;
        }
        return fd;
    }
}

QM_HOT void DeviceServer::Impl::serve(Conn* conn) {
    detail::RequestReader reader(conn->fd, stopPipe[0]);
    // Their buffers serve every request of the connection.
    Request request;
    request.connection = conn->id;
    request.peerPid = conn->peerPid;
    request.peerUid = conn->peerUid;
    Answer reply;
    while (reader.next(&request) == detail::RequestReader::Result::ok) {
        if (!answer(conn, request, reply)) break;
    }
    // The peer sees the end now.
    shutdown(conn->fd, SHUT_RDWR);
}

// Runs the handler and sends its answer; false when the connection ends.
QM_HOT bool DeviceServer::Impl::answer(Conn* conn, const Request& request, Answer& reply) {
    if (!requestsSinceQuiet.load(std::memory_order_relaxed)) requestsSinceQuiet.store(true);
    clearAnswer(&reply);
    try {
        handler(request, reply);
    } catch (const std::exception&) {
        clearAnswer(&reply);
        reply.error = kErrorGenFailure;
    }
    if (reply.drop) return false;

    uint32_t bytes = 0;
    const bool sendsData = reply.ok && responseCarriesData(request.code);
    if (reply.ok) {
        bytes = sendsData ? static_cast<uint32_t>(reply.data.size()) : reply.bytes;
        bytes = std::min(bytes, request.outLen);
    }
    uint8_t header[response::kSize];
    putU32(header + response::kMagic, kMagic);
    putU32(header + response::kResult, reply.ok ? 1 : 0);
    putU32(header + response::kError, reply.ok ? 0 : reply.error);
    putU32(header + response::kBytes, bytes);
    iovec parts[2] = {{header, sizeof header}, {reply.data.data(), sendsData ? bytes : 0}};
    int err = 0;
    // The send waits only when the client's socket is full; a client that
    // takes no answer for the answer limit has given up on it.
    const detail::Io sent = detail::sendAll(
        conn->fd, parts, 2, qm::steadyNow() + std::chrono::milliseconds(kAnswerLimitMs),
        stopPipe[0], &err);
    if (sent == detail::Io::timeout) {
        log("connection dropped: its client took no answer for " +
            std::to_string(kAnswerLimitMs / 1000) + " s");
    }
    return sent == detail::Io::ok;
}

void DeviceServer::Impl::reapEnded() {
    std::list<std::unique_ptr<Conn>> ended;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = conns.begin(); it != conns.end();) {
            auto next = std::next(it);
            if ((*it)->done) ended.splice(ended.end(), conns, it);
            it = next;
        }
    }
    // Each closed its own descriptor.
    for (auto& conn : ended) {
        conn->thread.join();
    }
}

void DeviceServer::Impl::unlinkOwnSocket() {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && st.st_dev == socketDev && st.st_ino == socketIno) {
        unlink(path.c_str());
    }
}

DeviceServer::Started DeviceServer::start(const std::string& dir, int number, Handler handler,
                                          ServerOptions options) {
    if (number < 0) {
        throw std::invalid_argument("device number " + std::to_string(number) + " is negative");
    }
    if (!deviceDirectoryIsSafe(dir)) {
        return StartError{dir + " is not a private directory of this user"};
    }
    auto impl = std::make_unique<Impl>();
    impl->number = number;
    impl->path = socketPath(dir, number);
    impl->handler = std::move(handler);
    impl->options = std::move(options);
    sockaddr_un address;
    socklen_t length;
    if (!detail::unixAddress(impl->path, &address, &length)) {
        return StartError{impl->path + ": path too long for a socket"};
    }

    struct stat st;
    if (lstat(impl->path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            return StartError{impl->path + " exists and is not a socket"};
        }
        const qm::Result<bool> served = someoneServes(impl->path, address, length);
        if (!served) return StartError{served.error()};
        if (served.value()) {
            return StartError{impl->path + " is already served", true};
        }
        unlink(impl->path.c_str());
    }

    // The socket listens under a private name first and then takes the
    // board's name by a link, which fails when the name is taken: a socket
    // seen under a board's name always takes connections.
    static std::atomic<unsigned> made{0};
    const std::string early = dir + "/.EzUsb-" + std::to_string(number) + "." +
                              std::to_string(getpid()) + "." + std::to_string(made++);
    sockaddr_un earlyAddress;
    socklen_t earlyLength;
    if (!detail::unixAddress(early, &earlyAddress, &earlyLength)) {
        return StartError{impl->path + ": path too long for a socket"};
    }
    impl->listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (impl->listenFd < 0) {
        return StartError{lastError("socket")};
    }
    unlink(early.c_str());
    if (bind(impl->listenFd, reinterpret_cast<const sockaddr*>(&earlyAddress), earlyLength) != 0) {
        return StartError{lastError("bind " + early)};
    }
    if (lstat(early.c_str(), &st) != 0 || listen(impl->listenFd, 64) != 0) {
        const std::string why = lastError("listen " + early);
        unlink(early.c_str());
        return StartError{why};
    }
    impl->socketDev = st.st_dev;
    impl->socketIno = st.st_ino;
    const bool linked = link(early.c_str(), impl->path.c_str()) == 0;
    const int linkErrno = errno;
    unlink(early.c_str());
    if (!linked) {
        // Another server took the name since we looked.
        if (linkErrno == EEXIST) return StartError{impl->path + " is already served", true};
        errno = linkErrno;
        return StartError{lastError("link " + impl->path)};
    }
    if (pipe2(impl->stopPipe, O_CLOEXEC) != 0 ||
        (impl->reapFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) {
        const std::string why = lastError("pipe " + impl->path);
        impl->unlinkOwnSocket();
        return StartError{why};
    }
    std::unique_ptr<DeviceServer> server(new DeviceServer(std::move(impl)));
    qm::Status started = qm::Done{};
    {
        // Two from the start: the first connection starts no thread.
        std::lock_guard<std::mutex> lock(server->impl_->mutex);
        for (int i = 0; i < Impl::kIdleThreads && started; ++i) {
            started = server->impl_->startIdleLocked();
        }
    }
    if (!started) {
        // The socket goes, the threads started are joined.
        return StartError{"cannot start a thread to serve " + server->impl_->path + ": " +
                          started.error()};
    }
    return Started(std::move(server));
}

DeviceServer::DeviceServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DeviceServer::~DeviceServer() {
    impl_->unlinkOwnSocket();
    {
        // Set before any thread wakes, so none takes its connection's end for
        // the last client's. Wakes a peer waiting on us and a send blocked on
        // a full socket; the stop pipe wakes the idle threads.
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = true;
        for (auto& conn : impl_->conns) {
            if (conn->fd >= 0) shutdown(conn->fd, SHUT_RDWR);
        }
        impl_->quiet.notify_all();
    }
    const char stop = 1;
    if (write(impl_->stopPipe[1], &stop, 1) < 0) {
        // A pipe just made has room for one byte.
    }
    // No thread starts once stopping is set; an idle thread may still be
    // joining ended threads it took off the list, and is joined after them.
    for (;;) {
        std::list<std::unique_ptr<Impl::Conn>> left;
        {
            std::lock_guard<std::mutex> lock(impl_->mutex);
            left.swap(impl_->conns);
        }
        if (left.empty()) break;
        for (auto& conn : left) conn->thread.join();
    }
}

int DeviceServer::number() const {
    return impl_->number;
}

const std::string& DeviceServer::path() const {
    return impl_->path;
}

size_t DeviceServer::connectionCount() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return static_cast<size_t>(std::count_if(
        impl_->conns.begin(), impl_->conns.end(),
        [](const std::unique_ptr<Impl::Conn>& c) { return c->fd >= 0 && !c->dropped; }));
}

void testing::failThreadStarts(int count) {
    threadStartsToFail.store(count);
}

void testing::dropConnections(DeviceServer& server) {
    std::lock_guard<std::mutex> lock(server.impl_->mutex);
    for (auto& conn : server.impl_->conns) {
        if (conn->fd >= 0 && !conn->dropped) {
            shutdown(conn->fd, SHUT_RDWR);
            conn->dropped = true;
        }
    }
}

}  // namespace ezusb
