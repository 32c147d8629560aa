// Reading a board's state and writing its outputs.
#include "board.h"
#include "errors.h"
#include "qm/hot.h"

using namespace qmusb;

namespace {

// Runs before the board's mutex is taken and does not mark the handle as failed, so a handle
// refused here can still read.
int driving(qmusb_board* board) {
    if ((board->flags & QMUSB_OPEN_DRIVE) != 0) return 0;
    return fail(QMUSB_ERR_OBSERVE_ONLY, "board %d: opened to observe, it may not write",
                board->number);
}

}  // namespace

// The poll thread holds board->mutex from sending a poll until its answer is in or expired, so a
// read can wait here for that poll first.
extern "C" QM_HOT int qmusb_read(qmusb_board* board, struct qmusb_state* state) {
    int rc = checkUsable(board, "read");
    if (rc != 0) return rc;
    if (state == nullptr) return fail(QMUSB_ERR_ARGUMENT, "board %d: state is NULL", board->number);
    std::lock_guard<std::mutex> lock(board->mutex);
    rc = checkFailedLocked(board);
    if (rc != 0) return rc;
    qmusb_state read;
    rc = readStatusLocked(board, &read, nullptr);
    if (rc == 0) *state = read;
    return rc;
}

// Sends no request and waits for no pace: it copies the stored board->opened. A failed handle
// returns its kept error instead, and *state stays as it was.
extern "C" int qmusb_open_state(qmusb_board* board, struct qmusb_state* state) {
    int rc = checkUsable(board, "open state");
    if (rc != 0) return rc;
    if (state == nullptr) return fail(QMUSB_ERR_ARGUMENT, "board %d: state is NULL", board->number);
    std::lock_guard<std::mutex> lock(board->mutex);
    rc = checkFailedLocked(board);
    if (rc == 0) *state = board->opened;
    return rc;
}

extern "C" int qmusb_write(qmusb_board* board, uint16_t output, uint16_t enable) {
    int rc = checkUsable(board, "write");
    if (rc != 0) return rc;
    rc = driving(board);
    if (rc != 0) return rc;
    std::lock_guard<std::mutex> lock(board->mutex);
    rc = checkFailedLocked(board);
    if (rc != 0) return rc;
    return writeCommandLocked(board, output, enable);
}

// The merge must happen under the same lock as the write, or two callers changing different bits
// could undo each other. With output 0x00F0, mask 0x000F and values 0x0105, the board is sent
// 0x00F5: value bits outside the mask are dropped.
extern "C" int qmusb_update_outputs(qmusb_board* board, uint16_t mask, uint16_t values) {
    int rc = checkUsable(board, "update outputs");
    if (rc != 0) return rc;
    rc = driving(board);
    if (rc != 0) return rc;
    std::lock_guard<std::mutex> lock(board->mutex);
    rc = checkFailedLocked(board);
    if (rc != 0) return rc;
    const uint16_t output = static_cast<uint16_t>((board->output & ~mask) | (values & mask));
    return writeCommandLocked(board, output, board->enable);
}

extern "C" int qmusb_set_pace_us(qmusb_board* board, uint32_t pace_us) {
    const int rc = checkUsable(board, "set pace");
    if (rc != 0) return rc;
    if (pace_us < kMinPaceUs) {
        return fail(QMUSB_ERR_ARGUMENT, "board %d: pace %u us is below %u us", board->number,
                    pace_us, kMinPaceUs);
    }
    if (pace_us > kMaxPaceUs) {
        return fail(QMUSB_ERR_ARGUMENT, "board %d: pace %u us is above %u us", board->number,
                    pace_us, kMaxPaceUs);
    }
    std::lock_guard<std::mutex> lock(board->mutex);
    // Two paces must fit in the lease. A lease of 1000 ms accepts 500000 us and refuses 500001; a
    // lease of 0 sets no such bound. The 64-bit products cannot wrap.
    if (board->claim.lease_ms != 0 &&
        uint64_t{pace_us} * 2 > uint64_t{board->claim.lease_ms} * 1000u) {
        return fail(QMUSB_ERR_ARGUMENT, "board %d: pace %u us is above half its lease of %u ms",
                    board->number, pace_us, board->claim.lease_ms);
    }
    // Set under the mutex because requestLocked loads the pace twice, to compare and to sleep, and
    // both must see the same value.
    board->paceNs = uint64_t{pace_us} * 1000u;
    return 0;
}
