// Faults on demand, for tests and qmusb-sim's `stall`: a board device in
// front of another (the firmware) that answers late, short or not at all
// while told to, and passes every request on unchanged otherwise.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "ezusb/board_device.h"
#include "ezusb/protocol.h"

namespace board {

class FaultyDevice : public ezusb::BoardDevice {
  public:
    explicit FaultyDevice(ezusb::BoardDevice& inner) : inner_(inner) {}

    // Every operation answers this late; a shorter delay set meanwhile takes
    // effect on those already waiting, and the faults in force when the
    // delay has run out apply. 0: off.
    void setStall(std::chrono::milliseconds delay);
    std::chrono::milliseconds stall() const;
    // 0: off; bulk reads and string descriptors return at most this many bytes.
    void setShortTransfer(uint32_t bytes);
    // Every operation fails with `error` while on, before the inner device
    // sees it.
    void setFailRequests(bool fail, uint32_t error = ezusb::kErrorGenFailure);
    // The next `requests` operations pass, every later one fails as with
    // setFailRequests(true, error); setFailRequests(false) ends it.
    void setFailAfter(uint32_t requests, uint32_t error = ezusb::kErrorGenFailure);

    uint32_t bulkRead(uint32_t pipe, uint32_t length, std::vector<uint8_t>* bytes) override;
    uint32_t bulkWrite(uint32_t pipe, const std::vector<uint8_t>& bytes, uint32_t* sent) override;
    uint32_t stringDescriptor(uint8_t index, uint16_t language, uint32_t length,
                              std::vector<uint8_t>* bytes) override;
    void refused(const ezusb::Request& request, uint32_t error) override;
    // While not served a stalled operation ends at once, failing with 1167
    // (device not connected), as on a board that is unplugged.
    void setServed(bool served) override;

  private:
    // Waits out the stall, then counts the operation against the failures:
    // kErrorSuccess when it may go on to the inner device.
    uint32_t admit();
    // `length` cut to the short transfer in force.
    uint32_t limit(uint32_t length) const;

    // Under mutex_; also read without it: while no fault is on, an operation
    // passes without the lock or the clock.
    void noteFaultsLocked();

    ezusb::BoardDevice& inner_;
    std::atomic<bool> faulty_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool served_ = true;
    std::chrono::milliseconds stall_{0};
    uint32_t shortTransfer_ = 0;
    bool fail_ = false;
    bool failArmed_ = false;  // setFailAfter counting down
    uint32_t passesLeft_ = 0;
    uint32_t failError_ = 0;
};

}  // namespace board
