// Takes requests off one server connection. A request comes in one send, so
// the one recv that waits for it usually brings all of it, header and body;
// bytes of a request that follows stay for the next call. The server stops a
// connection by shutting it down, which ends that wait; the stop descriptor
// is looked at only when a signal interrupts it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ezusb/protocol.h"
#include "ezusb/server.h"

namespace ezusb::detail {

class RequestReader {
  public:
    enum class Result {
        ok,
        ended,      // the peer closed, or the connection was shut down or stopped
        malformed,  // wrong magic, or a length over the protocol's limit
    };

    RequestReader(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}

    // The next request into *request, reusing its buffers. The header's
    // sizes are checked before the server waits for any body.
    Result next(Request* request);

  private:
    // Until at least n bytes are buffered; false when the stream ends.
    bool fill(size_t n);
    // The stop descriptor is readable.
    bool stopped() const;

    // The largest request the protocol allows.
    static constexpr size_t kCapacity = request::kSize + 2 * size_t{kMaxLength};

    int fd_;
    int stopFd_;
    uint8_t buffer_[kCapacity];
    size_t start_ = 0;  // first byte not yet taken
    size_t end_ = 0;    // one past the last byte received
};

}  // namespace ezusb::detail
