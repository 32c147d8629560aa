/*
 * Judges a Unix socket by the errno of a non-blocking connect, whose descriptor is closed again
 * before the answer is given.
 */
#include "liveness.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qmusb {

Served probeSocket(const std::string& path, pid_t* pid) {
    if (pid != nullptr) *pid = 0;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy below takes the terminating NUL too: with Linux's 108-byte sun_path, a path of 107
    // characters fits and one of 108 does not.
    if (path.size() >= sizeof address.sun_path) return Served::absent;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking: a full backlog answers EAGAIN at once instead of waiting.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Served::yes;  // cannot tell: take it for served
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    // Kept here because getsockopt() and close() may overwrite errno before it is judged.
    const int err = rc == 0 ? 0 : errno;
    if (rc == 0 && pid != nullptr) {
        ucred peer{};
        socklen_t length = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0) *pid = peer.pid;
    }
    close(fd);
    if (err == ECONNREFUSED) return Served::stale;
    if (err == ENOENT || err == ENOTDIR) return Served::absent;
    // Other errors, such as EAGAIN or EACCES, leave the matter open and count as served.
    return Served::yes;
}

}  // namespace qmusb
