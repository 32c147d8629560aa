#include "request_record.h"

#include <algorithm>
#include <cstring>

#include "ezusb/protocol.h"

namespace board {

// An entry: this head, then its input bytes, then its bytes, padded to the
// head's alignment. A head whose size is 0 marks the end of a lap.
struct RequestRecord::Head {
    uint32_t size;
    uint32_t code;
    std::chrono::steady_clock::duration time;
    uint32_t pipe;
    uint32_t outLen;
    uint32_t error;
    uint32_t counted;  // what it counts against the bound
    uint16_t inputLen;
    uint16_t bytesLen;
    bool ok;
};

namespace {

constexpr size_t kAlign = alignof(std::max_align_t);

// The largest entry: the largest input record and the largest transfer.
constexpr size_t kMaxPayload = 2 * size_t{ezusb::kMaxLength};

}  // namespace

RequestRecord::RequestRecord(size_t bound)
    : bound_(bound), capacity_(bound + 2 * (sizeof(Head) + kMaxPayload + kAlign)) {
    // An entry never takes more of the buffer than recordSize counts for it,
    // so entries within the bound always fit, whatever a lap's end wastes.
    static_assert(sizeof(Head) + kAlign <= sizeof(LoggedRequest), "head size");
    static_assert(ezusb::kMaxLength <= UINT16_MAX, "lengths fit the head");
}

size_t RequestRecord::stored(size_t inputLen, size_t bytesLen) {
    const size_t size = sizeof(Head) + inputLen + bytesLen;
    return (size + kAlign - 1) / kAlign * kAlign;
}

size_t RequestRecord::entryAt(size_t offset) const {
    if (capacity_ - offset < sizeof(Head)) return 0;
    Head head;
    std::memcpy(&head, buffer_.get() + offset, sizeof head);
    return head.size == 0 ? 0 : offset;
}

bool RequestRecord::fits(size_t need) const {
    if (count_ == 0) return true;
    if (next_ > oldest_) {
        return capacity_ - next_ >= need || oldest_ >= need;
    }
    return oldest_ - next_ >= need;
}

void RequestRecord::dropOldest() {
    Head head;
    std::memcpy(&head, buffer_.get() + oldest_, sizeof head);
    bytes_ -= head.counted;
    --count_;
    oldest_ = count_ == 0 ? 0 : entryAt(oldest_ + head.size);
    if (count_ == 0) next_ = 0;
}

void RequestRecord::add(const LoggedRequest& entry, size_t size) {
    const size_t inputLen = std::min(entry.input.size(), kMaxPayload / 2);
    const size_t bytesLen = std::min(entry.bytes.size(), kMaxPayload / 2);
    const size_t need = stored(inputLen, bytesLen);
    if (!buffer_) buffer_.reset(new uint8_t[capacity_]);
    while (count_ != 0 && (bytes_ + size > bound_ || !fits(need))) dropOldest();
    if (capacity_ - next_ < need) {
        // The lap ends here: the next entry goes to the start.
        if (capacity_ - next_ >= sizeof(Head)) {
            Head end{};
            std::memcpy(buffer_.get() + next_, &end, sizeof end);
        }
        next_ = 0;
    }
    Head head{};
    head.size = static_cast<uint32_t>(need);
    head.code = entry.code;
    head.time = entry.time.time_since_epoch();
    head.pipe = entry.pipe;
    head.outLen = entry.outLen;
    head.error = entry.error;
    head.counted = static_cast<uint32_t>(size);
    head.inputLen = static_cast<uint16_t>(inputLen);
    head.bytesLen = static_cast<uint16_t>(bytesLen);
    head.ok = entry.ok;
    uint8_t* at = buffer_.get() + next_;
    std::memcpy(at, &head, sizeof head);
    if (inputLen != 0) std::memcpy(at + sizeof head, entry.input.data(), inputLen);
    if (bytesLen != 0) std::memcpy(at + sizeof head + inputLen, entry.bytes.data(), bytesLen);
    if (count_ == 0) oldest_ = next_;
    next_ += need;
    ++count_;
    bytes_ += size;
}

void RequestRecord::forEach(const std::function<void(const LoggedRequest&)>& visit) const {
    LoggedRequest entry;
    size_t offset = oldest_;
    for (size_t i = 0; i < count_; ++i) {
        offset = entryAt(offset);
        Head head;
        const uint8_t* at = buffer_.get() + offset;
        std::memcpy(&head, at, sizeof head);
        entry.time = std::chrono::steady_clock::time_point(head.time);
        entry.code = head.code;
        entry.pipe = head.pipe;
        entry.outLen = head.outLen;
        entry.error = head.error;
        entry.ok = head.ok;
        entry.input.assign(at + sizeof head, at + sizeof head + head.inputLen);
        entry.bytes.assign(at + sizeof head + head.inputLen,
                           at + sizeof head + head.inputLen + head.bytesLen);
        visit(entry);
        offset += head.size;
    }
}

void RequestRecord::clear() {
    oldest_ = next_ = count_ = bytes_ = 0;
}

}  // namespace board
