/*
 * Opens, describes and closes boards, and turns library errors into messages. A BoardChoice goes
 * through tryOpenBoard() to a handle that one Board owns, and openBoard() adds the message on
 * failure. Error codes travel back as plain results, and reportFailure() joins them with the
 * library's last message, so it should run before another library call on the thread can replace
 * that message.
 */
#include "board.h"

#include <algorithm>
#include <cstdio>

#include "bench_names.h"
#include "failure.h"

namespace qmcli {

// Closes the board held so far, dropping that result, and then takes the other's handle and
// empties it, so that just one Board closes it. Without the self check, close() would let the
// board go and the object would end up empty.
Board& Board::operator=(Board&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

int Board::close() {
    qmusb_board* handle = handle_;
    // Cleared before the library call, so a second close(), such as the destructor's, finds null
    // and returns 0.
    handle_ = nullptr;
    return handle != nullptr ? qmusb_close(handle) : 0;
}

int tryOpenBoard(const BoardChoice& choice, unsigned flags, Board* board,
                 const qmusb_claim* claim) {
    qmusb_board* handle = nullptr;
    int result;
    // A bench name goes before an ID, and an ID before a number; with none of them given, board 0
    // is opened.
    if (!choice.bench.empty()) {
        result = claim != nullptr
                     ? qmusb_bench_open_claim(bench(), choice.bench.c_str(), flags, claim, &handle)
                     : qmusb_bench_open(bench(), choice.bench.c_str(), flags, &handle);
    } else if (choice.id) {
        result = qmusb_open_id_claim(*choice.id, flags, claim, &handle);
    } else {
        result = qmusb_open_claim(choice.number.value_or(0), flags, claim, &handle);
    }
    // On failure *board keeps what it held.
    if (result == 0) {
        *board = Board(handle);
    }
    return result;
}

Board openBoard(const BoardChoice& choice, unsigned flags, const qmusb_claim* claim) {
    Board board;
    const int result = tryOpenBoard(choice, flags, &board, claim);
    if (result != 0) {
        reportFailure(result, result == QMUSB_ERR_NO_BOARD
                                  ? "(boards are served by qmusb-usbd, or qmusb-sim for "
                                    "virtual ones)"
                                  : "");
    }
    return board;
}

std::string deviceDirectory() {
    char path[4096];
    return qmusb_device_directory(path, sizeof path) >= 0 ? path : "the device directory";
}

int reportFailure(int code, const std::string& context) {
    std::string message = qmusb_last_error_message();
    if (message.empty()) {
        message = qmusb_strerror(code);
    }
    // The message is already copied at this point, before deviceDirectory() calls the library
    // again.
    const std::string directory = deviceDirectory();
    if (message.find(directory) == std::string::npos) {
        message += " (device directory " + directory + ")";
    }
    sayFailure(message + (context.empty() ? "" : " ") + context, kExitFailed);
    return kExitFailed;
}

namespace {

// A string the board has not got is no failure: it stays empty.
int readString(const Board& board, unsigned index, std::string* text) {
    char buffer[256];
    const int length = qmusb_get_string(board.get(), index, 0, buffer, sizeof buffer);
    if (length == QMUSB_ERR_REQUEST) {
        text->clear();
        return 0;
    }
    if (length < 0) {
        return length;
    }
    *text = buffer;
    return 0;
}

}  // namespace

int describeBoard(const Board& board, BoardDescription* d) {
    // Fields are filled in order and the first real error returns at once, so after a nonzero
    // result the description is only partly set.
    d->board = board.number();
    qmusb_state state = {};
    if (const int result = qmusb_open_state(board.get(), &state); result != 0) {
        return result;
    }
    d->id = state.id;
    if (const int result = readString(board, 1, &d->vendor); result != 0) {
        return result;
    }
    if (const int result = readString(board, 2, &d->product); result != 0) {
        return result;
    }
    uint16_t languages[32];
    const int count = qmusb_get_languages(board.get(), languages, 32);
    if (count < 0 && count != QMUSB_ERR_REQUEST) {
        return count;
    }
    // Clamped at both ends: a count of 40 copies the 32 that fit, and a negative count, left by a
    // refused request, copies none.
    d->languages.assign(languages, languages + std::max(0, std::min(count, 32)));
    const int asked = qmusb_claim_holder(board.get(), &d->holder);
    if (asked != 0 && asked != QMUSB_ERR_REQUEST) {
        return asked;
    }
    // A refused request counts as no claim, so holder means something only when claimed is true.
    d->claimed = asked == 0 && d->holder.held != 0;
    return 0;
}

}  // namespace qmcli
