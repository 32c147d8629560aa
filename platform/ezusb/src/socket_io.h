// Stream socket helpers shared by both ends: whole-buffer transfers that
// survive EINTR and partial transfers, bounded by a deadline or a stop pipe.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ezusb::detail {

using Clock = std::chrono::steady_clock;
// No deadline: wait as long as it takes (a server waiting for its client).
using Deadline = std::optional<Clock::time_point>;

enum class Io {
    ok,
    closed,   // the peer closed the stream (EOF, reset or broken pipe)
    timeout,  // the deadline passed
    stopped,  // the stop descriptor became readable
    error,    // another failure; see *err
};

// Sends every byte of the vector. MSG_NOSIGNAL: a closed peer is an error,
// never a SIGPIPE. `iov` is consumed. stopFd < 0: none.
Io sendAll(int fd, iovec* iov, int count, Deadline deadline, int stopFd, int* err);

// Waits for data, then receives what has arrived: at least one byte and at
// most `room`, so a whole answer comes in one call. *got: bytes received.
Io recvSome(int fd, uint8_t* buffer, size_t room, Deadline deadline, int stopFd, size_t* got,
            int* err);

// Waits in recv itself, bounded by the socket's receive time-out
// (SO_RCVTIMEO), then receives what has arrived as recvSome does: one call
// where a wait and a read are two. Io::timeout when the time-out passed;
// Io::stopped when a signal interrupted the wait, so the caller can go on
// under its own deadline.
Io recvWaiting(int fd, uint8_t* buffer, size_t room, size_t* got, int* err);

// True when the peer runs as the calling user or as root (SO_PEERCRED).
bool peerIsTrusted(int fd);

// Fills an AF_UNIX address; false when the path does not fit.
bool unixAddress(const std::string& path, sockaddr_un* address, socklen_t* length);

}  // namespace ezusb::detail
