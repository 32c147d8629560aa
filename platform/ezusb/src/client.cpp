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
#include "ezusb/testing.h"
#include "failure_cause.h"
#include "qm/hot.h"
#include "qm/steady_now.h"
#include "socket_io.h"

namespace ezusb {

namespace {

std::atomic<int> answerLimit{kAnswerLimitMs};

// A caller's limit, never past the answer limit; 0: the answer limit.
QM_HOT int limitOf(int limitMs) {
    const int most = answerLimit.load();
    return limitMs > 0 && limitMs < most ? limitMs : most;
}

// Before a request nothing may be waiting: bytes there came after the last
// answer, and would be taken as this request's. Returns ok when the stream
// is quiet. The count of waiting bytes is asked for, which costs less than a
// peek; a peer that has closed fails the send next.
QM_HOT Result streamIsQuiet(int fd) {
    int waiting = 0;
    if (ioctl(fd, SIOCINQ, &waiting) != 0) return detail::failed(errno, detail::Stage::transfer);
    if (waiting != 0) return {Failure::stray, EPROTO};
    return {};
}

}  // namespace

void testing::setAnswerLimitMs(int ms) {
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

std::unique_ptr<Connection> Connection::open(int number, Result* result, int limitMs) {
    Result ignored;
    if (result == nullptr) result = &ignored;
    *result = {Failure::noDevice, ENOENT};
    if (number < 0) return nullptr;

    const std::string dir = deviceDirectory();
    int lookup = 0;
    if (!deviceDirectoryIsSafe(dir, &lookup)) {
        *result = {Failure::directory, lookup != 0 ? lookup : EACCES};
        return nullptr;
    }
    sockaddr_un address;
    socklen_t length;
    if (!detail::unixAddress(socketPath(dir, number), &address, &length)) {
        *result = {Failure::noDevice, ENAMETOOLONG};
        return nullptr;
    }

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *result = detail::failed(errno, detail::Stage::connect);
        return nullptr;
    }
    // A server whose backlog is full would block connect() for good; the send
    // time-out bounds it to the answer limit.
    const int limit = limitOf(limitMs);
    timeval wait{limit / 1000, (limit % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        *result = detail::failed(errno, detail::Stage::connect);
        close(fd);
        return nullptr;
    }
    if (!detail::peerIsTrusted(fd)) {
        *result = {Failure::untrusted, EACCES};
        close(fd);
        return nullptr;
    }
    *result = {};
    return std::unique_ptr<Connection>(new Connection(fd));
}

QM_HOT bool Connection::setReceiveLimit(int ms) {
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

QM_HOT Result Connection::transact(uint32_t code, const void* in, uint32_t inLen, void* out,
                                   uint32_t outLen, uint32_t* bytesReturned, int limitMs) {
    uint32_t bytes = 0;
    Result result;
    if (inLen > kMaxLength || outLen > kMaxLength || (inLen != 0 && in == nullptr) ||
        (outLen != 0 && out == nullptr)) {
        // Refused here as a server would refuse it.
        result = {Failure::answered, EINVAL};
    } else {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failed_) {
            result = {Failure::failed, ENOTCONN};
        } else {
            result = exchange(code, in, inLen, out, outLen, &bytes, limitOf(limitMs));
        }
    }
    if (bytesReturned != nullptr) *bytesReturned = result.ok() ? bytes : 0;
    return result;
}

// One request and its answer; sets failed_ when the stream can no longer be
// trusted. Called with mutex_ held.
QM_HOT Result Connection::exchange(uint32_t code, const void* in, uint32_t inLen, void* out,
                                   uint32_t outLen, uint32_t* bytesReturned, int limitMs) {
    const detail::Clock::time_point deadline = qm::steadyNow() + std::chrono::milliseconds(limitMs);
    // The first wait for the answer is recv's own, bounded by the socket's
    // receive time-out; the rest (a split answer, a signal) poll under the
    // deadline.
    bool waitInRecv = setReceiveLimit(limitMs);
    if (Result sent = put(code, in, inLen, out, outLen, deadline); !sent.ok()) return sent;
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
            // A stream that closes in the middle of an answer was no refusal.
            if (io == detail::Io::closed && got_ > 0) return {Failure::closed, EPROTO};
            return detail::failed(io, err);
        }
        bool done = false;
        if (Result taken = absorb(part, &done); !taken.ok()) return taken;
        if (done) return finish(out, bytesReturned);
    }
}

QM_HOT Result Connection::put(uint32_t code, const void* in, uint32_t inLen, const void* data,
                              uint32_t outLen, detail::Clock::time_point deadline,
                              bool quietKnown) {
    if (Result quiet = quietKnown ? Result{} : streamIsQuiet(fd_); !quiet.ok()) {
        failed_ = true;
        return quiet;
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
        return detail::failed(io, err);
    }
    // Header and data come in one send, so one read takes the whole answer.
    // Nothing follows an answer until the next request: a read never takes
    // bytes of another one, and bytes beyond the answer, in this read or
    // before the next request, put the stream out of step.
    code_ = code;
    outLen_ = outLen;
    room_ = response::kSize + (responseCarriesData(code) ? outLen : 0);
    expected_ = response::kSize;
    got_ = 0;
    result_ = status_ = bytes_ = 0;
    return {};
}

QM_HOT Result Connection::absorb(size_t part, bool* done) {
    const bool headerDone = got_ >= response::kSize;
    got_ += part;
    if (!headerDone && got_ >= response::kSize) {
        result_ = getU32(answer_ + response::kResult);
        status_ = getU32(answer_ + response::kError);
        bytes_ = getU32(answer_ + response::kBytes);
        if (getU32(answer_ + response::kMagic) != kMagic || result_ > 1 || bytes_ > outLen_) {
            failed_ = true;
            return {Failure::malformed, EPROTO};
        }
        if (result_ == 1 && responseCarriesData(code_)) expected_ += bytes_;
    }
    if (got_ > expected_) {
        failed_ = true;
        return {Failure::malformed, EPROTO};
    }
    *done = got_ == expected_;
    return {};
}

QM_HOT Result Connection::finish(void* out, uint32_t* bytesReturned) {
    // A failure without a reason (0) still has to read as a failure: EIO.
    if (result_ == 0) return {Failure::answered, answerErrno(status_)};
    if (expected_ > response::kSize) std::memcpy(out, answer_ + response::kSize, bytes_);
    *bytesReturned = bytes_;
    return {};
}

QM_HOT Result Connection::send(uint32_t code, const void* in, uint32_t inLen, uint32_t outLen,
                               bool quietKnown) {
    if (inLen > kMaxLength || outLen > kMaxLength || (inLen != 0 && in == nullptr) ||
        requestCarriesData(code)) {
        // Refused here as a server would refuse it.
        return {Failure::answered, EINVAL};
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) return {Failure::failed, ENOTCONN};
    return put(code, in, inLen, nullptr, outLen,
               detail::Clock::now() + std::chrono::milliseconds(answerLimitMs()), quietKnown);
}

QM_HOT Result Connection::receive(void* out, uint32_t* bytesReturned, Progress* progress) {
    std::lock_guard<std::mutex> lock(mutex_);
    *bytesReturned = 0;
    *progress = Progress::done;
    for (;;) {
        const ssize_t r = recv(fd_, answer_ + got_, room_ - got_, MSG_DONTWAIT);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            *progress = Progress::waiting;
            return {};
        }
        if (r <= 0) {
            failed_ = true;
            const int err = r == 0 ? ECONNRESET : errno;
            const bool gone =
                err == EPIPE || err == ECONNRESET || err == ENOTCONN || err == ESHUTDOWN;
            if (gone && got_ > 0) return {Failure::closed, EPROTO};
            return detail::failed(gone ? detail::Io::closed : detail::Io::error, err);
        }
        bool done = false;
        if (Result taken = absorb(static_cast<size_t>(r), &done); !taken.ok()) return taken;
        if (done) return finish(out, bytesReturned);
    }
}

Result Connection::expire() {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    return detail::failed(detail::Io::timeout, 0);
}

int Connection::answerLimitMs() {
    return answerLimit.load();
}

}  // namespace ezusb
