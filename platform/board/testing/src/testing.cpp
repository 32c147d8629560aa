/*
 * Changes a board's private state directly, holding its mutex as the board's own methods do, so
 * tests can do this while requests are being answered.
 */
#include "board/testing.h"

#include <mutex>
#include <utility>

#include "board/virtual_board.h"

namespace board::testing {

void setInputSource(VirtualBoard& board, std::function<uint16_t()> source) {
    std::lock_guard<std::mutex> lock(board.mutex_);
    board.inputSource_ = std::move(source);
    // Until the first bulk read calls the source, input() goes on reporting the manual word.
    board.sourcedInputs_ = board.manualInputs_;
}

void setDescriptor(VirtualBoard& board, uint8_t index, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(board.mutex_);
    board.descriptors_[index] = std::move(bytes);
}

void removeDescriptor(VirtualBoard& board, uint8_t index) {
    std::lock_guard<std::mutex> lock(board.mutex_);
    board.descriptors_.erase(index);
}

}  // namespace board::testing
