// Only one bridge serves a device directory: two would hand out the same
// numbers. A lock file of its own (not the virtual board server's), so a
// bridge and qmusb-sim may share a directory; they then take turns at the
// numbers, since neither serves a socket the other already serves.
#pragma once

#include <string>

namespace usbd {

class BridgeLock {
  public:
    // Takes an exclusive flock() on dir/.usbd.lock; on failure ok() is false
    // and error() says why (naming the holder's pid when known).
    explicit BridgeLock(const std::string& dir);
    ~BridgeLock();
    BridgeLock(const BridgeLock&) = delete;
    BridgeLock& operator=(const BridgeLock&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }

  private:
    int fd_ = -1;
    std::string error_;
};

}  // namespace usbd
