// Client end of the wire protocol: what a device handle is underneath.
#include "ezusb/client.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "ezusb/device_dir.h"
#include "ezusb/protocol.h"
#include "socket_io.h"
#include "win32_error.h"

namespace ezusb {

namespace {

std::atomic<int> answerLimit{kAnswerLimitMs};

// Before a request nothing may be waiting: bytes there came after the last
// answer, and would be taken as this request's. Returns true when the stream
// is quiet; otherwise sets *error. The count of waiting bytes is asked for,
// which costs less than a peek; a peer that has closed fails the send next.
bool streamIsQuiet(int fd, uint32_t* error, Failure* cause) {
    int waiting = 0;
    if (ioctl(fd, SIOCINQ, &waiting) != 0) {
        *error = detail::win32Error(errno, detail::Stage::transfer);
        *cause = detail::failureOf(errno, detail::Stage::transfer);
        return false;
    }
    if (waiting != 0) {
        *error = kErrorGenFailure;
        *cause = Failure::stray;
        return false;
    }
    return true;
}

}  // namespace

void Connection::setAnswerLimitMs(int ms) {
    answerLimit.store(ms);
}

int Connection::answerLimitMs() {
    return answerLimit.load();
}

Connection::Connection(int fd) : fd_(fd) {}

Connection::~Connection() {
    if (fd_ >= 0) close(fd_);
}

void Connection::abandon() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    failed_ = true;
}

std::unique_ptr<Connection> Connection::open(int number, uint32_t* error, Failure* cause) {
    uint32_t ignored;
    if (error == nullptr) error = &ignored;
    Failure ignoredCause;
    if (cause == nullptr) cause = &ignoredCause;
    *error = kErrorFileNotFound;
    *cause = Failure::noDevice;
    if (number < 0) return nullptr;

    const std::string dir = deviceDirectory();
    int lookup = 0;
    if (!deviceDirectoryIsSafe(dir, &lookup)) {
        *error =
            lookup != 0 ? detail::win32Error(lookup, detail::Stage::connect) : kErrorAccessDenied;
        *cause = Failure::directory;
        return nullptr;
    }
    sockaddr_un address;
    socklen_t length;
    if (!detail::unixAddress(socketPath(dir, number), &address, &length)) return nullptr;

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = detail::win32Error(errno, detail::Stage::connect);
        *cause = detail::failureOf(errno, detail::Stage::connect);
        return nullptr;
    }
    // A server whose backlog is full would block connect() for good; the send
    // time-out bounds it to the answer limit.
    const int limit = answerLimit.load();
    timeval wait{limit / 1000, (limit % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        *error = detail::win32Error(errno, detail::Stage::connect);
        *cause = detail::failureOf(errno, detail::Stage::connect);
        close(fd);
        return nullptr;
    }
    if (!detail::peerIsTrusted(fd)) {
        *error = kErrorAccessDenied;
        *cause = Failure::untrusted;
        close(fd);
        return nullptr;
    }
    *error = 0;
    *cause = Failure::none;
    return std::unique_ptr<Connection>(new Connection(fd));
}

bool Connection::setReceiveLimit(int ms) {
    if (ms <= 0) return false;  // a time-out of 0 would wait for good
    if (ms == receiveLimitMs_) return true;
    const timeval wait{ms / 1000, (ms % 1000) * 1000};
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
        receiveLimitMs_ = 0;
        return false;
    }
    receiveLimitMs_ = ms;
    return true;
}

bool Connection::transact(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                          uint32_t* bytesReturned, uint32_t* error, Failure* cause) {
    uint32_t bytes = 0;
    uint32_t failure = 0;
    Failure why = Failure::none;
    bool ok;
    if (inLen > kMaxLength || outLen > kMaxLength || (inLen != 0 && in == nullptr) ||
        (outLen != 0 && out == nullptr)) {
        ok = false;
        failure = kErrorInvalidParameter;
        why = Failure::answered;
    } else {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failed_) {
            ok = false;
            failure = kErrorDeviceNotConnected;
            why = Failure::failed;
        } else {
            ok = exchange(code, in, inLen, out, outLen, &bytes, &failure, &why);
        }
    }
    if (bytesReturned != nullptr) *bytesReturned = ok ? bytes : 0;
    if (error != nullptr) *error = ok ? 0 : failure;
    if (cause != nullptr) *cause = ok ? Failure::none : why;
    return ok;
}

// One request and its answer; sets failed_ when the stream can no longer be
// trusted. Called with mutex_ held.
bool Connection::exchange(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                          uint32_t* bytesReturned, uint32_t* error, Failure* cause) {
    if (!streamIsQuiet(fd_, error, cause)) {
        failed_ = true;
        return false;
    }
    const int limitMs = answerLimit.load();
    const detail::Deadline deadline = detail::Clock::now() + std::chrono::milliseconds(limitMs);
    // The first wait for the answer is recv's own, bounded by the socket's
    // receive time-out; the rest (a split answer, a signal) poll under the
    // deadline.
    bool waitInRecv = setReceiveLimit(limitMs);
    int err = 0;

    uint8_t header[request::kSize];
    putU32(header + request::kMagic, kMagic);
    putU32(header + request::kCode, code);
    putU32(header + request::kInLen, inLen);
    putU32(header + request::kOutLen, outLen);
    iovec parts[3] = {{header, sizeof header},
                      {const_cast<void*>(in), inLen},
                      {out, requestCarriesData(code) ? outLen : 0}};
    detail::Io io = detail::sendAll(fd_, parts, 3, deadline, -1, &err);
    if (io != detail::Io::ok) {
        failed_ = true;
        *error = detail::win32Error(io, err);
        *cause = detail::failureOf(io, err);
        return false;
    }

    // Header and data come in one send, so one read takes the whole answer.
    // Nothing follows an answer until the next request: a read never takes
    // bytes of another one, and bytes beyond the answer, in this read or
    // before the next request, put the stream out of step. The data waits in
    // a buffer of our own: a stream that breaks halfway must leave the
    // caller's buffer as it was.
    uint8_t answer[response::kSize + kMaxLength];
    const size_t room = response::kSize + (responseCarriesData(code) ? outLen : 0);
    size_t expected = response::kSize;
    size_t got = 0;
    uint32_t result = 0;
    uint32_t status = 0;
    uint32_t bytes = 0;
    while (got < expected) {
        size_t part = 0;
        if (waitInRecv) {
            waitInRecv = false;
            io = detail::recvWaiting(fd_, answer + got, room - got, &part, &err);
            if (io == detail::Io::stopped) continue;
        } else {
            io = detail::recvSome(fd_, answer + got, room - got, deadline, -1, &part, &err);
        }
        if (io != detail::Io::ok) {
            failed_ = true;
            *error = detail::win32Error(io, err);
            *cause = detail::failureOf(io, err);
            return false;
        }
        const bool headerDone = got >= response::kSize;
        got += part;
        if (headerDone || got < response::kSize) continue;
        result = getU32(answer + response::kResult);
        status = getU32(answer + response::kError);
        bytes = getU32(answer + response::kBytes);
        if (getU32(answer + response::kMagic) != kMagic || result > 1 || bytes > outLen) {
            failed_ = true;
            *error = kErrorGenFailure;
            *cause = Failure::malformed;
            return false;
        }
        if (result == 1 && responseCarriesData(code)) expected += bytes;
    }
    if (got > expected) {
        failed_ = true;
        *error = kErrorGenFailure;
        *cause = Failure::malformed;
        return false;
    }
    if (result == 0) {
        // A failure without a reason still has to read as a failure.
        *error = status != 0 ? status : kErrorGenFailure;
        *cause = Failure::answered;
        return false;
    }
    if (expected > response::kSize) std::memcpy(out, answer + response::kSize, bytes);
    *bytesReturned = bytes;
    return true;
}

}  // namespace ezusb
