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
    const int limit = answerLimitMs();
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
    const int limitMs = answerLimitMs();
    const detail::Clock::time_point deadline =
        detail::Clock::now() + std::chrono::milliseconds(limitMs);
    // The first wait for the answer is recv's own, bounded by the socket's
    // receive time-out; the rest (a split answer, a signal) poll under the
    // deadline.
    bool waitInRecv = setReceiveLimit(limitMs);
    if (!put(code, in, inLen, out, outLen, deadline, error, cause)) return false;
    for (;;) {
        size_t part = 0;
        int err = 0;
        detail::Io io;
        if (waitInRecv) {
            waitInRecv = false;
            io = detail::recvWaiting(fd_, answer_ + got_, room_ - got_, &part, &err);
            if (io == detail::Io::stopped) continue;
        } else {
            io = detail::recvSome(fd_, answer_ + got_, room_ - got_, deadline, -1, &part, &err);
        }
        if (io != detail::Io::ok) {
            failed_ = true;
            *error = detail::win32Error(io, err);
            *cause = detail::failureOf(io, err);
            return false;
        }
        const Progress progress = absorb(part, error, cause);
        if (progress == Progress::failed) return false;
        if (progress == Progress::done) return finish(out, bytesReturned, error, cause);
    }
}

bool Connection::put(uint32_t code, const void* in, uint32_t inLen, const void* data,
                     uint32_t outLen, detail::Clock::time_point deadline, uint32_t* error,
                     Failure* cause) {
    if (!streamIsQuiet(fd_, error, cause)) {
        failed_ = true;
        return false;
    }
    uint8_t header[request::kSize];
    putU32(header + request::kMagic, kMagic);
    putU32(header + request::kCode, code);
    putU32(header + request::kInLen, inLen);
    putU32(header + request::kOutLen, outLen);
    iovec parts[3] = {{header, sizeof header},
                      {const_cast<void*>(in), inLen},
                      {const_cast<void*>(data), requestCarriesData(code) ? outLen : 0}};
    int err = 0;
    const detail::Io io = detail::sendAll(fd_, parts, 3, deadline, -1, &err);
    if (io != detail::Io::ok) {
        failed_ = true;
        *error = detail::win32Error(io, err);
        *cause = detail::failureOf(io, err);
        return false;
    }
    // Header and data come in one send, so one read takes the whole answer.
    // Nothing follows an answer until the next request: a read never takes
    // bytes of another one, and bytes beyond the answer, in this read or
    // before the next request, put the stream out of step.
    code_ = code;
    room_ = response::kSize + (responseCarriesData(code) ? outLen : 0);
    expected_ = response::kSize;
    got_ = 0;
    result_ = status_ = bytes_ = 0;
    pendingOutLen_ = outLen;
    return true;
}

Connection::Progress Connection::absorb(size_t part, uint32_t* error, Failure* cause) {
    const bool headerDone = got_ >= response::kSize;
    got_ += part;
    if (!headerDone && got_ >= response::kSize) {
        result_ = getU32(answer_ + response::kResult);
        status_ = getU32(answer_ + response::kError);
        bytes_ = getU32(answer_ + response::kBytes);
        if (getU32(answer_ + response::kMagic) != kMagic || result_ > 1 ||
            bytes_ > pendingOutLen_) {
            failed_ = true;
            *error = kErrorGenFailure;
            *cause = Failure::malformed;
            return Progress::failed;
        }
        if (result_ == 1 && responseCarriesData(code_)) expected_ += bytes_;
    }
    if (got_ < expected_) return Progress::waiting;
    if (got_ > expected_) {
        failed_ = true;
        *error = kErrorGenFailure;
        *cause = Failure::malformed;
        return Progress::failed;
    }
    return Progress::done;
}

bool Connection::finish(void* out, uint32_t* bytesReturned, uint32_t* error, Failure* cause) {
    if (result_ == 0) {
        // A failure without a reason still has to read as a failure.
        *error = status_ != 0 ? status_ : kErrorGenFailure;
        *cause = Failure::answered;
        return false;
    }
    if (expected_ > response::kSize) std::memcpy(out, answer_ + response::kSize, bytes_);
    *bytesReturned = bytes_;
    return true;
}

bool Connection::send(uint32_t code, const void* in, uint32_t inLen, uint32_t outLen,
                      uint32_t* error, Failure* cause) {
    if (inLen > kMaxLength || outLen > kMaxLength || (inLen != 0 && in == nullptr) ||
        requestCarriesData(code)) {
        // Data going out waits in the caller's buffer: transact() carries it.
        *error = kErrorInvalidParameter;
        *cause = Failure::answered;
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) {
        *error = kErrorDeviceNotConnected;
        *cause = Failure::failed;
        return false;
    }
    const detail::Clock::time_point deadline =
        detail::Clock::now() + std::chrono::milliseconds(answerLimitMs());
    if (!put(code, in, inLen, nullptr, outLen, deadline, error, cause)) return false;
    *error = 0;
    *cause = Failure::none;
    return true;
}

Connection::Progress Connection::receive(void* out, uint32_t* bytesReturned, uint32_t* error,
                                         Failure* cause) {
    std::lock_guard<std::mutex> lock(mutex_);
    *bytesReturned = 0;
    for (;;) {
        const ssize_t r = recv(fd_, answer_ + got_, room_ - got_, MSG_DONTWAIT);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::waiting;
        if (r <= 0) {
            const int err = r == 0 ? ECONNRESET : errno;
            const detail::Io io =
                r == 0 || err == EPIPE || err == ECONNRESET || err == ENOTCONN || err == ESHUTDOWN
                    ? detail::Io::closed
                    : detail::Io::error;
            failed_ = true;
            *error = detail::win32Error(io, err);
            *cause = detail::failureOf(io, err);
            return Progress::failed;
        }
        const Progress progress = absorb(static_cast<size_t>(r), error, cause);
        if (progress == Progress::failed) return progress;
        if (progress == Progress::done) {
            if (!finish(out, bytesReturned, error, cause)) return Progress::failed;
            *error = 0;
            *cause = Failure::none;
            return progress;
        }
    }
}

void Connection::expire(uint32_t* error, Failure* cause) {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    *error = detail::win32Error(detail::Io::timeout, 0);
    *cause = detail::failureOf(detail::Io::timeout, 0);
}

int Connection::answerLimitMs() {
    return answerLimit.load();
}

}  // namespace ezusb
