// The board's firmware model as it answers the driver's requests.
#include "board/virtual_board.h"

#include <algorithm>
#include <utility>

#include "ezusb/board_device.h"
#include "ezusb/ioctl.h"
#include "ezusb/protocol.h"
#include "packets/quillmar_packets.h"
#include "packets/string_descriptor.h"
#include "request_record.h"

namespace board {

namespace {

std::vector<uint8_t> languageDescriptor(const std::vector<uint16_t>& languages) {
    size_t count = std::min(languages.size(), qmwire::string_descriptor::kMaxUnits);
    std::vector<uint8_t> bytes(qmwire::string_descriptor::kText + 2 * count);
    bytes[qmwire::string_descriptor::kLength] = static_cast<uint8_t>(bytes.size());
    bytes[qmwire::string_descriptor::kType] = qmwire::string_descriptor::kTypeString;
    for (size_t i = 0; i < count; ++i) {
        qmwire::putWord(&bytes[qmwire::string_descriptor::kText + 2 * i], languages[i]);
    }
    return bytes;
}

}  // namespace

VirtualBoard::VirtualBoard(const BoardConfig& config) : id_(config.id), wiring_(config.wiring) {
    if (config.record) log_ = std::make_unique<RequestRecord>(kLogBytes);
    descriptors_[0] = languageDescriptor(config.languages);
    descriptors_[1] = stringDescriptor(config.vendor);
    descriptors_[2] = stringDescriptor(config.product);
}

VirtualBoard::~VirtualBoard() = default;

ezusb::Answer VirtualBoard::handle(const ezusb::Request& request) {
    LoggedRequest record;
    ezusb::Answer answer;
    serve(request, &record, &answer);
    return answer;
}

void VirtualBoard::serve(const ezusb::Request& request, LoggedRequest* record,
                         ezusb::Answer* answer) {
    record->time = std::chrono::steady_clock::now();
    record->code = request.code;
    record->input.assign(request.input.begin(), request.input.end());
    record->outLen = request.outLen;
    record->pipe =
        request.input.size() >= EZUSB_PIPE_RECORD_SIZE ? ezusb::getU32(request.input.data()) : 0;
    if (request.code == EZUSB_IOCTL_BULK_WRITE) {
        record->bytes.assign(request.data.begin(), request.data.end());
    } else {
        record->bytes.clear();
    }
    record->ok = false;
    record->error = 0;

    std::unique_lock<std::mutex> lock(mutex_);
    if (detached_ || !waitStallLocked(record->time, lock)) {
        answer->drop = true;
        recordLocked(*record);
        return;
    }
    answerLocked(request, lock, answer);
    record->ok = answer->ok;
    record->error = answer->ok ? 0 : answer->error;
    if (answer->ok && request.code != EZUSB_IOCTL_BULK_WRITE) {
        record->bytes.assign(answer->data.begin(), answer->data.end());
    }
    recordLocked(*record);
}

bool VirtualBoard::waitStallLocked(std::chrono::steady_clock::time_point received,
                                   std::unique_lock<std::mutex>& lock) {
    // The deadline is recomputed on every wake so a changed stall applies to
    // requests already waiting.
    if (stall_.count() == 0) return !detached_;
    while (!detached_) {
        auto deadline = received + stall_;
        if (std::chrono::steady_clock::now() >= deadline) {
            return true;
        }
        stallChanged_.wait_until(lock, deadline);
    }
    return false;
}

class VirtualBoard::Firmware : public ezusb::BoardDevice {
  public:
    Firmware(VirtualBoard& board, std::unique_lock<std::mutex>& lock) : b_(board), lock_(lock) {}

    uint32_t bulkRead(uint32_t pipe, uint32_t length, std::vector<uint8_t>* bytes) override {
        if (pipe != qmwire::kStatusPipe) return ezusb::kErrorInvalidParameter;
        if (b_.wiring_ == Wiring::Manual && b_.inputSource_) {
            // The source may call back into this board: run it unlocked.
            auto source = b_.inputSource_;
            lock_.unlock();
            uint16_t word = source();
            lock_.lock();
            b_.sourcedInputs_ = word;
        }
        b_.statusPacketLocked(b_.transferLimitLocked(std::min<size_t>(length, qmwire::kPacketSize)),
                              bytes);
        return ezusb::kErrorSuccess;
    }

    uint32_t bulkWrite(uint32_t pipe, const std::vector<uint8_t>& bytes, uint32_t* sent) override {
        if (pipe != qmwire::kCommandPipe || bytes.size() != qmwire::kPacketSize) {
            return ezusb::kErrorInvalidParameter;
        }
        b_.output_ = qmwire::getWord(&bytes[qmwire::command::kOutput]);
        b_.outputEnable_ = qmwire::getWord(&bytes[qmwire::command::kOutputEnable]);
        *sent = qmwire::kPacketSize;
        return ezusb::kErrorSuccess;
    }

    uint32_t stringDescriptor(uint8_t index, uint16_t, uint32_t length,
                              std::vector<uint8_t>* bytes) override {
        auto found = b_.descriptors_.find(index);
        if (found == b_.descriptors_.end()) return ezusb::kErrorInvalidParameter;
        const std::vector<uint8_t>& descriptor = found->second;
        size_t size = descriptor.empty() ? 0 : descriptor[qmwire::string_descriptor::kLength];
        size_t limit = b_.transferLimitLocked(std::min<size_t>({length, size, descriptor.size()}));
        bytes->assign(descriptor.begin(), descriptor.begin() + static_cast<long>(limit));
        return ezusb::kErrorSuccess;
    }

  private:
    VirtualBoard& b_;
    std::unique_lock<std::mutex>& lock_;
};

void VirtualBoard::answerLocked(const ezusb::Request& request, std::unique_lock<std::mutex>& lock,
                                ezusb::Answer* answer) {
    if (failArmed_) {
        if (passesLeft_ == 0) {
            failArmed_ = false;
            fail_ = true;
        } else {
            --passesLeft_;
        }
    }
    if (fail_) {
        answer->error = failError_;
        return;
    }
    Firmware firmware(*this, lock);
    ezusb::answerRequest(firmware, request, answer);
}

size_t VirtualBoard::transferLimitLocked(size_t length) const {
    return shortTransfer_ != 0 ? std::min<size_t>(length, shortTransfer_) : length;
}

void VirtualBoard::statusPacketLocked(size_t length, std::vector<uint8_t>* bytes) const {
    uint8_t packet[qmwire::kPacketSize] = {};
    packet[qmwire::status::kId] = id_;
    qmwire::putWord(&packet[qmwire::status::kInput], inputLocked());
    qmwire::putWord(&packet[qmwire::status::kOutput], output_);
    qmwire::putWord(&packet[qmwire::status::kOutputEnable], outputEnable_);
    bytes->assign(packet, packet + length);
}

uint16_t VirtualBoard::inputLocked() const {
    if (wiring_ == Wiring::Loopback) {
        return static_cast<uint16_t>(output_ & outputEnable_);
    }
    return inputSource_ ? sourcedInputs_ : manualInputs_;
}

size_t VirtualBoard::recordSize(const LoggedRequest& record) {
    return sizeof record + record.input.size() + record.bytes.size();
}

void VirtualBoard::recordLocked(const LoggedRequest& record) {
    if (log_) log_->add(record, recordSize(record));
}

void VirtualBoard::setDetached(bool detached) {
    std::lock_guard<std::mutex> lock(mutex_);
    detached_ = detached;
    stallChanged_.notify_all();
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

void VirtualBoard::setInputs(uint16_t inputs) {
    std::lock_guard<std::mutex> lock(mutex_);
    manualInputs_ = inputs;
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

bool VirtualBoard::disableOutputs() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A board being unplugged keeps the state it is plugged in again with,
    // though its clients' connections end first.
    if (detached_ || outputEnable_ == 0) return false;
    outputEnable_ = 0;
    output_ = 0;
    return true;
}

void VirtualBoard::setInputSource(std::function<uint16_t()> source) {
    std::lock_guard<std::mutex> lock(mutex_);
    inputSource_ = std::move(source);
    sourcedInputs_ = manualInputs_;
}

void VirtualBoard::setDescriptor(uint8_t index, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    descriptors_[index] = std::move(bytes);
}

void VirtualBoard::removeDescriptor(uint8_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    descriptors_.erase(index);
}

std::vector<uint8_t> VirtualBoard::stringDescriptor(const std::u16string& text) {
    size_t count = std::min(text.size(), qmwire::string_descriptor::kMaxUnits);
    std::vector<uint8_t> bytes(qmwire::string_descriptor::kText + 2 * count);
    bytes[qmwire::string_descriptor::kLength] = static_cast<uint8_t>(bytes.size());
    bytes[qmwire::string_descriptor::kType] = qmwire::string_descriptor::kTypeString;
    for (size_t i = 0; i < count; ++i) {
        qmwire::putWord(&bytes[qmwire::string_descriptor::kText + 2 * i],
                        static_cast<uint16_t>(text[i]));
    }
    return bytes;
}

std::vector<LoggedRequest> VirtualBoard::log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LoggedRequest> entries;
    if (log_) log_->forEach([&](const LoggedRequest& entry) { entries.push_back(entry); });
    return entries;
}

void VirtualBoard::clearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (log_) log_->clear();
}

std::vector<std::vector<uint8_t>> VirtualBoard::commandPackets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::vector<uint8_t>> packets;
    if (!log_) return packets;
    log_->forEach([&](const LoggedRequest& entry) {
        if (entry.code == EZUSB_IOCTL_BULK_WRITE && entry.ok) packets.push_back(entry.bytes);
    });
    return packets;
}

void VirtualBoard::setStall(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    stall_ = std::max(delay, std::chrono::milliseconds(0));
    stallChanged_.notify_all();
}

void VirtualBoard::setShortTransfer(uint32_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    shortTransfer_ = bytes;
}

void VirtualBoard::setFailRequests(bool fail, uint32_t error) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_ = fail;
    failArmed_ = false;
    failError_ = error;
}

void VirtualBoard::setFailAfter(uint32_t requests, uint32_t error) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_ = false;
    failArmed_ = true;
    passesLeft_ = requests;
    failError_ = error;
}

}  // namespace board
