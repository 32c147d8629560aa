/*
 * Cuts whole requests out of a stream socket through one fixed buffer. next() has fill() bring in
 * the header, checks it, then has it bring in the rest. The bytes from start_ to end_ are received
 * but not yet taken, and carry over to the next call.
 */
#include "request_reader.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "qm/hot.h"

namespace ezusb::detail {

QM_HOT RequestReader::Result RequestReader::next(Request* request) {
    if (!fill(request::kSize)) return Result::ended;
    const uint8_t* header = buffer_ + start_;
    const uint32_t code = getU32(header + request::kCode);
    const uint32_t inLen = getU32(header + request::kInLen);
    const uint32_t outLen = getU32(header + request::kOutLen);
    if (getU32(header + request::kMagic) != kMagic || inLen > kMaxLength || outLen > kMaxLength) {
        return Result::malformed;
    }
    const size_t dataLen = requestCarriesData(code) ? outLen : 0;
    const size_t size = request::kSize + inLen + dataLen;
    // This may move the buffered bytes, so header is stale afterwards and input is worked out from
    // start_ anew.
    if (!fill(size)) return Result::ended;

    const uint8_t* input = buffer_ + start_ + request::kSize;
    request->code = code;
    request->outLen = outLen;
    request->input.assign(input, input + inLen);
    request->data.assign(input + inLen, input + inLen + dataLen);
    start_ += size;
    if (start_ == end_) start_ = end_ = 0;
    return Result::ok;
}

bool RequestReader::stopped() const {
    pollfd stop = {stopFd_, POLLIN, 0};
    return stopFd_ >= 0 && poll(&stop, 1, 0) > 0;
}

QM_HOT bool RequestReader::fill(size_t n) {
    if (end_ - start_ >= n) return true;
    // n never exceeds kCapacity, as next() has checked both lengths, so after the move recv below
    // has room for the rest. A recv of zero length would return 0 and pass for a closed peer.
    if (start_ + n > kCapacity) {
        std::memmove(buffer_, buffer_ + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    while (end_ - start_ < n) {
        // Waits in recv itself: one call where a wait and a read were two.
        // A stop shuts the connection down, which ends the wait; the stop
        // descriptor is looked at after a signal only.
        const ssize_t got = recv(fd_, buffer_ + end_, kCapacity - end_, 0);
        if (got > 0) {
            end_ += static_cast<size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR && !stopped()) continue;
        // A close in the middle of a request comes here too, and reads as ended, not malformed.
        return false;
    }
    return true;
}

}  // namespace ezusb::detail
