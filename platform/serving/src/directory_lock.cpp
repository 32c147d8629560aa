/*
 * Holds a directory for one server through a non-blocking flock() on a file in it, which lasts as
 * long as the descriptor stays open. The pid written there serves only the error message of a
 * server that comes second.
 */
#include "serving/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace serving {

namespace {

// The pid the holder recorded, or "" when there is none to trust.
std::string holderPid(int fd) {
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return "";
    std::string pid(text, static_cast<size_t>(n));
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    // Only digits count: "4242\n" gives "4242", while an empty or half-readable file leaves the
    // pid out of the message.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) return "";
    return pid;
}

}  // namespace

qm::Result<std::unique_ptr<DirectoryLock>> DirectoryLock::take(const std::string& dir,
                                                               const std::string& file,
                                                               const std::string& server) {
    const std::string path = dir + "/" + file;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return qm::Error{"cannot open " + path + ": " + std::strerror(errno)};
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved first, since reading the pid and closing may change errno.
        const int err = errno;
        const std::string pid = err == EWOULDBLOCK ? holderPid(fd) : "";
        close(fd);
        return qm::Error{err == EWOULDBLOCK ? "another " + server + " already serves " + dir +
                                                  (pid.empty() ? "" : " (process " + pid + ")")
                                            : "cannot lock " + path + ": " + std::strerror(err)};
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    // Emptied first, or "99\n" written over "12345\n" would leave "45\n" behind it.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // The pid only makes a second server's message clearer.
    }
    return std::unique_ptr<DirectoryLock>(new DirectoryLock(fd));
}

DirectoryLock::~DirectoryLock() {
    // Done while the lock is still held; after the close it could wipe the pid of the next holder.
    if (ftruncate(fd_, 0) != 0) {
        // A stale pid stays; the lock goes with the descriptor.
    }
    close(fd_);
}

}  // namespace serving
