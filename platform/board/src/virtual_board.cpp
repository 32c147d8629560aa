// The board's firmware model as it answers the driver's requests.
#include "board/virtual_board.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <utility>

#include "ezusb/ioctl.h"
#include "ezusb/protocol.h"
#include "packets/quillmar_packets.h"
#include "packets/string_descriptor.h"
#include "qm/hot.h"

namespace board {

namespace descriptor = qmwire::string_descriptor;

namespace {

// A descriptor of `count` code units, unit i from unit(i).
template <typename Unit>
std::vector<uint8_t> descriptorOf(size_t count, Unit unit) {
    // The total size goes into a single length byte, hence the cap; units past it are cut off. The
    // offset just after the last unit is also the descriptor's size.
    count = std::min(count, descriptor::kMaxUnits);
    std::vector<uint8_t> bytes(descriptor::unitAt(count));
    bytes[descriptor::kLength] = static_cast<uint8_t>(bytes.size());
    bytes[descriptor::kType] = descriptor::kTypeString;
    for (size_t i = 0; i < count; ++i) qmwire::putWord(&bytes[descriptor::unitAt(i)], unit(i));
    return bytes;
}

}  // namespace

// Descriptor 0 lists the language codes, 1 is the vendor text and 2 the product text. Without
// config.record there is no record at all, and the log methods then return nothing.
VirtualBoard::VirtualBoard(const BoardConfig& config) : id_(config.id), wiring_(config.wiring) {
    if (config.record) record_ = std::make_unique<RequestRecord>();
    descriptors_[0] =
        descriptorOf(config.languages.size(), [&](size_t i) { return config.languages[i]; });
    descriptors_[1] = stringDescriptor(config.vendor);
    descriptors_[2] = stringDescriptor(config.product);
}

// Answers with a status packet built under a single hold of the lock, so its id, input and outputs
// belong together. A length below the packet size returns just the first bytes, and one above it
// returns the whole packet.
QM_HOT uint32_t VirtualBoard::bulkRead(uint32_t pipe, uint32_t length,
                                       std::vector<uint8_t>* bytes) {
    if (pipe != qmwire::kStatusPipe) return ezusb::kErrorInvalidParameter;
    std::unique_lock<std::mutex> lock(mutex_);
    if (wiring_ == Wiring::Manual && inputSource_) {
        // The source may call back into this board: it runs unlocked.
        const std::function<uint16_t()> source = inputSource_;
        // The local copy keeps the callable alive even if setInputSource replaces it during the
        // call. Wiring and outputs may change meanwhile too, so the packet is built only after the
        // lock is taken again.
        lock.unlock();
        const uint16_t sourced = source();
        lock.lock();
        sourcedInputs_ = sourced;
    }
    uint8_t packet[qmwire::kPacketSize] = {};
    packet[qmwire::status::kId] = id_;
    qmwire::putWord(&packet[qmwire::status::kInput], inputLocked());
    qmwire::putWord(&packet[qmwire::status::kOutput], output_);
    qmwire::putWord(&packet[qmwire::status::kOutputEnable], outputEnable_);
    bytes->assign(packet, packet + std::min<size_t>(length, qmwire::kPacketSize));
    return ezusb::kErrorSuccess;
}

// Accepts nothing but a whole command packet; on any other pipe or size the outputs and *sent stay
// untouched. Both words change under one lock, so a status packet cannot pair a new output with an
// old enable.
uint32_t VirtualBoard::bulkWrite(uint32_t pipe, const std::vector<uint8_t>& bytes, uint32_t* sent) {
    if (pipe != qmwire::kCommandPipe || bytes.size() != qmwire::kPacketSize) {
        return ezusb::kErrorInvalidParameter;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        output_ = qmwire::getWord(&bytes[qmwire::command::kOutput]);
        outputEnable_ = qmwire::getWord(&bytes[qmwire::command::kOutputEnable]);
    }
    *sent = qmwire::kPacketSize;
    outputsChanged();
    return ezusb::kErrorSuccess;
}

// Must be called without mutex_, which it takes itself. The listener runs after the lock is
// released, so it may use the board's accessors. The shared pointer keeps it alive through the
// call, so a listener that has just been replaced can still be running after setOutputListener
// returns.
void VirtualBoard::outputsChanged() {
    std::shared_ptr<const std::function<void()>> listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        listener = outputListener_;
    }
    if (listener) (*listener)();
}

void VirtualBoard::setOutputListener(std::function<void()> listener) {
    // An empty function becomes a null pointer, which outputsChanged skips.
    auto shared =
        listener ? std::make_shared<const std::function<void()>>(std::move(listener)) : nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    outputListener_ = std::move(shared);
}

// The language is ignored. The answer is cut to the smallest of the requested length, the
// descriptor's own length byte and the bytes stored: 8 stored bytes whose first says 4 give 4, and
// 3 stored bytes whose first says 10 give 3.
uint32_t VirtualBoard::stringDescriptor(uint8_t index, uint16_t, uint32_t length,
                                        std::vector<uint8_t>* bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = descriptors_.find(index);
    if (found == descriptors_.end()) return ezusb::kErrorInvalidParameter;
    const std::vector<uint8_t>& stored = found->second;
    const size_t size = stored.empty() ? 0 : stored[descriptor::kLength];
    const size_t limit = std::min<size_t>({length, size, stored.size()});
    bytes->assign(stored.begin(), stored.begin() + static_cast<long>(limit));
    return ezusb::kErrorSuccess;
}

// The caller holds mutex_. Loopback returns only the enabled outputs: output 0x00F3 with enable
// 0x0F0F reads as 0x0003. In manual wiring an input source, while set, hides the word from
// setInputs.
QM_HOT uint16_t VirtualBoard::inputLocked() const {
    if (wiring_ == Wiring::Loopback) {
        return static_cast<uint16_t>(output_ & outputEnable_);
    }
    return inputSource_ ? sourcedInputs_ : manualInputs_;
}

void VirtualBoard::setId(uint8_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    id_ = id;
}

uint8_t VirtualBoard::id() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return id_;
}

void VirtualBoard::setWiring(Wiring wiring) {
    std::lock_guard<std::mutex> lock(mutex_);
    wiring_ = wiring;
}

Wiring VirtualBoard::wiring() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wiring_;
}

// The word is kept in loopback wiring as well, and shows once the wiring is manual and no input
// source is set.
void VirtualBoard::setInputs(uint16_t inputs) {
    std::lock_guard<std::mutex> lock(mutex_);
    manualInputs_ = inputs;
}

void VirtualBoard::setInputLines(uint16_t mask, uint16_t levels) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Lines outside the mask keep their level: 0x00FF with mask 0x000F and levels 0x0005 becomes
    // 0x00F5.
    manualInputs_ = static_cast<uint16_t>((manualInputs_ & ~mask) | (levels & mask));
}

uint16_t VirtualBoard::input() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inputLocked();
}

uint16_t VirtualBoard::output() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

uint16_t VirtualBoard::outputEnable() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return outputEnable_;
}

// Clears outputs and enables but keeps the id, wiring, inputs and log. The listener is told even
// if both words were already 0.
void VirtualBoard::powerOn() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        outputEnable_ = 0;
        output_ = 0;
    }
    outputsChanged();
}

std::vector<uint8_t> VirtualBoard::stringDescriptor(const std::u16string& text) {
    return descriptorOf(text.size(), [&](size_t i) { return static_cast<uint16_t>(text[i]); });
}

// Counts the request even when no record is kept, and before the entry is added, so the count can
// run ahead of the log. The entry is built before locking to keep its copying out of the critical
// section. record_ is tested without the lock, so it must stay as the constructor left it.
QM_HOT void VirtualBoard::record(const ezusb::Request& request, const ezusb::Answer& answer,
                                 std::chrono::steady_clock::time_point received) {
    answered_.fetch_add(1, std::memory_order_relaxed);
    if (!record_) return;
    LoggedRequest entry = describe(request, answer, received);
    std::lock_guard<std::mutex> lock(mutex_);
    record_->add(std::move(entry));
}

std::vector<LoggedRequest> VirtualBoard::log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!record_) return {};
    return {record_->entries().begin(), record_->entries().end()};
}

std::vector<LoggedRequest> VirtualBoard::takeLog() {
    // Only the swap in take needs the lock; moving the entries into the vector happens after it is
    // released, so requests being recorded don't wait for it.
    std::deque<LoggedRequest> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!record_) return {};
        taken = record_->take();
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

void VirtualBoard::clearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (record_) record_->clear();
}

std::vector<std::vector<uint8_t>> VirtualBoard::commandPackets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::vector<uint8_t>> packets;
    if (!record_) return packets;
    for (const LoggedRequest& entry : record_->entries()) {
        // Failed writes are left out because the board did not apply them. Packets whose entries
        // the record has dropped to keep its bound are missing too.
        if (entry.code == EZUSB_IOCTL_BULK_WRITE && entry.ok) packets.push_back(entry.bytes);
    }
    return packets;
}

}  // namespace board
