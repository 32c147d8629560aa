/*
 * Holds an exclusive flock() on a file in the device directory for as long as the returned
 * descriptor stays open, with the holder's pid as text inside. The lock alone decides who serves;
 * the pid only feeds the error message of a server that finds it taken.
 */
#include "server_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace board {

namespace {

std::string holderPid(int fd) {
    char text[32] = {};
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) {
        return "";
    }
    std::string pid(text, static_cast<size_t>(n));
    // With nothing but newlines the search gives npos, and npos + 1 is 0, so the whole text goes.
    pid.erase(pid.find_last_not_of("\n") + 1);
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) {
        return "";
    }
    return pid;
}

}  // namespace

int acquireServerLock(const std::string& dir) {
    const std::string path = dir + "/.server.lock";
    // Without O_CLOEXEC a program started from this process would inherit the descriptor and keep
    // the lock held.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved first, since holderPid and close may overwrite errno.
        int err = errno;
        std::string pid = err == EWOULDBLOCK ? holderPid(fd) : "";
        close(fd);
        if (err == EWOULDBLOCK) {
            throw std::runtime_error("another board server already serves " + dir +
                                     (pid.empty() ? "" : " (process " + pid + ")"));
        }
        throw std::runtime_error("cannot lock " + path + ": " + std::strerror(err));
    }
    std::string pid = std::to_string(getpid()) + "\n";
    // Emptied before the write, since 99 written over 12345 would leave digits of the old pid
    // behind.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // The pid is only for the message a second server prints.
    }
    return fd;
}

void releaseServerLock(int fd) {
    if (fd >= 0) {
        // Done while the lock is still held, so that it cannot erase the pid of the next holder.
        if (ftruncate(fd, 0) != 0) {
            // Leaves a stale pid; the lock itself goes with the descriptor.
        }
        close(fd);
    }
}

}  // namespace board
