/*
 * Stands in front of another board device and lets each operation through only after admit has
 * waited out the stall and checked for a failure. The settings share one mutex, and faulty_ sums
 * them up so that an operation with no fault set skips the lock. Setters may be called from other
 * threads while operations wait.
 */
#include "board/faulty_device.h"

#include <algorithm>

#include "qm/hot.h"

namespace board {

void FaultyDevice::setStall(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A negative delay counts as off. The notify below wakes waiting operations so that they work
    // out their deadline again.
    stall_ = std::max(delay, std::chrono::milliseconds(0));
    noteFaultsLocked();
    changed_.notify_all();
}

std::chrono::milliseconds FaultyDevice::stall() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stall_;
}

void FaultyDevice::setShortTransfer(uint32_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    shortTransfer_ = bytes;
    noteFaultsLocked();
}

void FaultyDevice::setFailRequests(bool fail, uint32_t error) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_ = fail;
    // Ends a countdown from setFailAfter as well, so passing false clears both kinds of failure.
    failArmed_ = false;
    failError_ = error;
    noteFaultsLocked();
}

void FaultyDevice::setFailAfter(uint32_t requests, uint32_t error) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_ = false;
    failArmed_ = true;
    passesLeft_ = requests;
    failError_ = error;
    noteFaultsLocked();
}

void FaultyDevice::setServed(bool served) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        served_ = served;
        changed_.notify_all();
    }
    // Called after the lock is released, so the inner device never runs under this mutex.
    inner_.setServed(served);
}

void FaultyDevice::noteFaultsLocked() {
    // Each setter that changes one of these fields must call this before it unlocks; otherwise
    // admit and limit would go on passing operations unchanged.
    faulty_.store(stall_.count() != 0 || shortTransfer_ != 0 || fail_ || failArmed_);
}

uint32_t FaultyDevice::admit() {
    if (!faulty_.load()) return ezusb::kErrorSuccess;
    const auto received = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    // The deadline is recomputed on every wake so a changed stall applies to
    // operations already waiting.
    while (served_ && std::chrono::steady_clock::now() < received + stall_) {
        changed_.wait_until(lock, received + stall_);
    }
    // Being unserved matters only under a stall; without one the operation goes on to the failure
    // check.
    if (!served_ && stall_.count() != 0) return ezusb::kErrorDeviceNotConnected;
    // Counted after the stall, in the order operations finish waiting. After setFailAfter(2) two
    // pass, and the third finds 0 left, turns fail_ on and fails with those after it.
    if (failArmed_) {
        if (passesLeft_ == 0) {
            failArmed_ = false;
            fail_ = true;
            noteFaultsLocked();
        } else {
            --passesLeft_;
        }
    }
    return fail_ ? failError_ : ezusb::kErrorSuccess;
}

uint32_t FaultyDevice::limit(uint32_t length) const {
    if (!faulty_.load()) return length;
    std::lock_guard<std::mutex> lock(mutex_);
    // A request for 64 bytes under a short transfer of 10 asks the inner device for 10; one for 4
    // stays at 4.
    return shortTransfer_ != 0 ? std::min(length, shortTransfer_) : length;
}

QM_HOT uint32_t FaultyDevice::bulkRead(uint32_t pipe, uint32_t length,
                                       std::vector<uint8_t>* bytes) {
    const uint32_t error = admit();
    if (error != ezusb::kErrorSuccess) return error;
    return inner_.bulkRead(pipe, limit(length), bytes);
}

uint32_t FaultyDevice::bulkWrite(uint32_t pipe, const std::vector<uint8_t>& bytes, uint32_t* sent) {
    const uint32_t error = admit();
    if (error != ezusb::kErrorSuccess) return error;
    return inner_.bulkWrite(pipe, bytes, sent);
}

uint32_t FaultyDevice::stringDescriptor(uint8_t index, uint16_t language, uint32_t length,
                                        std::vector<uint8_t>* bytes) {
    const uint32_t error = admit();
    if (error != ezusb::kErrorSuccess) return error;
    return inner_.stringDescriptor(index, language, limit(length), bytes);
}

void FaultyDevice::refused(const ezusb::Request& request, uint32_t error) {
    inner_.refused(request, error);
}

}  // namespace board
