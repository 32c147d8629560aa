// The virtual board's request record: the latest requests, oldest first,
// packed into one buffer taken at the first request, so that recording takes
// nothing from the heap per request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "board/virtual_board.h"

namespace board {

class RequestRecord {
  public:
    // Keeps entries while the recordSize of them all stays within `bound`.
    explicit RequestRecord(size_t bound);

    // Appends `entry`, after dropping as many of the oldest as the bound needs.
    void add(const LoggedRequest& entry, size_t size);
    void forEach(const std::function<void(const LoggedRequest&)>& visit) const;
    void clear();

  private:
    struct Head;
    // Bytes the entry takes in the buffer, its head included.
    static size_t stored(size_t inputLen, size_t bytesLen);
    // Where the entry at `offset` starts, past the end of the buffer's last lap.
    size_t entryAt(size_t offset) const;
    // True when `need` bytes fit at the end or, after a wrap, at the start.
    bool fits(size_t need) const;
    void dropOldest();

    size_t bound_;
    size_t capacity_;
    std::unique_ptr<uint8_t[]> buffer_;  // taken at the first add
    size_t oldest_ = 0;                  // offset of the oldest entry
    size_t next_ = 0;                    // offset the next entry goes to
    size_t count_ = 0;
    size_t bytes_ = 0;  // recordSize of every entry held
};

}  // namespace board
