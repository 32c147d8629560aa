/*
 * Moves bytes over stream sockets and reports each outcome as an Io value, with errno passed back
 * through `err` when a system call fails. sendAll and recvSome make non-blocking calls and leave
 * the waiting to waitFor, which watches the socket and the stop descriptor together under one
 * deadline. recvWaiting blocks in recv itself and takes neither. The last two functions check the
 * peer's user ID and build a Unix socket address.
 */
#include "socket_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qm/hot.h"

namespace ezusb::detail {

namespace {

bool isPeerGone(int err) {
    return err == EPIPE || err == ECONNRESET || err == ENOTCONN || err == ESHUTDOWN;
}

// Waits until `fd` is ready for `events`. Rounds the remaining time up so a
// poll never returns early and spins.
Io waitFor(int fd, short events, Deadline deadline, int stopFd, int* err) {
    // The time left is worked out afresh on each pass, so a signal that interrupts poll does not
    // lengthen the total wait.
    for (;;) {
        int timeoutMs = -1;
        if (deadline) {
            const auto left = *deadline - Clock::now();
            if (left <= Clock::duration::zero()) return Io::timeout;
            timeoutMs =
                static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        }
        pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        const int n = poll(fds, stopFd >= 0 ? 2 : 1, timeoutMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return Io::error;
        }
        if (n == 0) continue;  // the deadline check above decides
        // Tested before the socket, so a stop request wins when both are ready.
        if (stopFd >= 0 && (fds[1].revents & POLLIN) != 0) return Io::stopped;
        // POLLHUP and POLLERR are left to the transfer call to report.
        if (fds[0].revents != 0) return Io::ok;
    }
}

// Steps past `done` transferred bytes, and past parts left empty.
QM_HOT void consume(iovec** iov, int* count, size_t done) {
    // With 10 bytes done and parts of 4, 0 and 8, the first two are dropped and the third is left
    // with its last 2 bytes. This edits the caller's array in place.
    while (*count > 0 && done >= (*iov)->iov_len) {
        done -= (*iov)->iov_len;
        ++*iov;
        --*count;
    }
    if (*count > 0) {
        (*iov)->iov_base = static_cast<uint8_t*>((*iov)->iov_base) + done;
        (*iov)->iov_len -= done;
    }
}

}  // namespace

QM_HOT Io sendAll(int fd, iovec* iov, int count, Deadline deadline, int stopFd, int* err) {
    while (count > 0) {
        if (iov->iov_len == 0) {
            consume(&iov, &count, 0);
            continue;
        }
        msghdr message{};
        message.msg_iov = iov;
        message.msg_iovlen = static_cast<size_t>(count);
        // MSG_DONTWAIT keeps a full send buffer from blocking here, out of reach of the deadline
        // and stopFd. Both are consulted only once the buffer is full.
        const ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                const Io ready = waitFor(fd, POLLOUT, deadline, stopFd, err);
                if (ready != Io::ok) return ready;
                continue;
            }
            *err = errno;
            return isPeerGone(errno) ? Io::closed : Io::error;
        }
        consume(&iov, &count, static_cast<size_t>(sent));
    }
    return Io::ok;
}

Io recvSome(int fd, uint8_t* buffer, size_t room, Deadline deadline, int stopFd, size_t* got,
            int* err) {
    *got = 0;
    for (;;) {
        const Io ready = waitFor(fd, POLLIN, deadline, stopFd, err);
        if (ready != Io::ok) return ready;
        const ssize_t r = recv(fd, buffer, room, MSG_DONTWAIT);
        // `room` must not be 0: recv would then return 0 too, which reads here as the end of the
        // stream.
        if (r == 0) {
            *err = ECONNRESET;
            return Io::closed;
        }
        if (r < 0) {
            // Readiness from poll is only a hint, so an empty read goes back to waiting under the
            // same deadline.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            *err = errno;
            return isPeerGone(errno) ? Io::closed : Io::error;
        }
        *got = static_cast<size_t>(r);
        return Io::ok;
    }
}

QM_HOT Io recvWaiting(int fd, uint8_t* buffer, size_t room, size_t* got, int* err) {
    *got = 0;
    const ssize_t r = recv(fd, buffer, room, 0);
    if (r == 0) {
        *err = ECONNRESET;
        return Io::closed;
    }
    if (r < 0) {
        if (errno == EINTR) return Io::stopped;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Io::timeout;
        *err = errno;
        return isPeerGone(errno) ? Io::closed : Io::error;
    }
    *got = static_cast<size_t>(r);
    return Io::ok;
}

bool peerIsTrusted(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    // Credentials that can't be read in full count as a refusal.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) {
        return false;
    }
    return peer.uid == geteuid() || peer.uid == 0;
}

bool unixAddress(const std::string& path, sockaddr_un* address, socklen_t* length) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // A path exactly as long as sun_path is refused too, as its terminating NUL would not fit.
    // *length stays untouched then.
    if (path.empty() || path.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

}  // namespace ezusb::detail
