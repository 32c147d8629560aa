// Opening and closing a board: what each mode takes at open and gives back
// at close.
#include "board.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "directory.h"
#include "errors.h"
#include "events.h"
#include "ezusb/device_dir.h"
#include "fork_guard.h"

namespace qmusb {

namespace {

constexpr unsigned kKnownFlags = QMUSB_OPEN_DRIVE | QMUSB_OPEN_KEEP_OUTPUTS;

int connectFailed(int number, const std::string& dir, const ezusb::Result& result) {
    char who[32];
    std::snprintf(who, sizeof who, "board %d", number);
    switch (result.cause) {
        case ezusb::Failure::directory:
            return directoryFailed(dir, who);
        case ezusb::Failure::untrusted:
            return fail(QMUSB_ERR_DIRECTORY, "board %d: %s is served by another user", number,
                        ezusb::socketPath(dir, number).c_str());
        case ezusb::Failure::system:
            return fail(QMUSB_ERR_SYSTEM, "board %d: no connection could be made to %s (%s)",
                        number, ezusb::socketPath(dir, number).c_str(),
                        std::strerror(result.error));
        default:
            break;
    }
    // A full backlog keeps connect waiting until its time-out: a server is there.
    if (result.error == EAGAIN || result.error == ETIMEDOUT) {
        return fail(QMUSB_ERR_TIMEOUT, "board %d: the server in %s took no connection within %d ms",
                    number, dir.c_str(), ezusb::kAnswerLimitMs);
    }
    return fail(QMUSB_ERR_NO_BOARD, "board %d: no board answers in %s", number, dir.c_str());
}

// Connects and reads the first status packet; *state gets it.
int openBoard(int number, unsigned flags, qmusb_board** out, qmusb_state* state) {
    std::string dir = ezusb::deviceDirectory();
    ezusb::Result result;
    std::unique_ptr<ezusb::Connection> connection = ezusb::Connection::open(number, &result);
    if (!connection) return connectFailed(number, dir, result);

    std::unique_ptr<qmusb_board> board(new (std::nothrow) qmusb_board);
    if (!board) return fail(QMUSB_ERR_SYSTEM, "board %d: out of memory", number);
    board->number = number;
    board->flags = flags;
    board->generation = forkGeneration();
    board->directory = std::move(dir);
    board->connection = std::move(connection);

    std::lock_guard<std::mutex> lock(board->mutex);
    int rc = readStatusLocked(board.get(), state, nullptr);
    if (rc == 0) board->opened = *state;
    if (rc == 0 && (flags & QMUSB_OPEN_DRIVE) != 0) {
        if ((flags & QMUSB_OPEN_KEEP_OUTPUTS) != 0) {
            board->output = state->output;
            board->enable = state->enable;
        } else {
            rc = writeCommandLocked(board.get(), 0, 0xFFFF);
        }
    }
    if (rc != 0) return rc;
    *out = board.release();
    return 0;
}

int checkFlags(unsigned flags, const char* who, unsigned value) {
    if ((flags & ~kKnownFlags) != 0) {
        return fail(QMUSB_ERR_ARGUMENT, "%s %u: unknown open flags 0x%x", who, value, flags);
    }
    if ((flags & QMUSB_OPEN_KEEP_OUTPUTS) != 0 && (flags & QMUSB_OPEN_DRIVE) == 0) {
        return fail(QMUSB_ERR_ARGUMENT, "%s %u: QMUSB_OPEN_KEEP_OUTPUTS needs QMUSB_OPEN_DRIVE",
                    who, value);
    }
    return 0;
}

}  // namespace

}  // namespace qmusb

using namespace qmusb;

extern "C" int qmusb_open(int number, unsigned flags, qmusb_board** board) {
    if (number < 0)
        return fail(QMUSB_ERR_ARGUMENT, "board %d: a board number is 0 or more", number);
    if (board == nullptr) return fail(QMUSB_ERR_ARGUMENT, "board %d: board is NULL", number);
    const int rc = checkFlags(flags, "board", static_cast<unsigned>(number));
    if (rc != 0) return rc;
    qmusb_state state;
    return openBoard(number, flags, board, &state);
}

extern "C" int qmusb_open_id(unsigned id, unsigned flags, qmusb_board** board) {
    if (id > 255) return fail(QMUSB_ERR_ARGUMENT, "board ID %u: an ID is 0 to 255", id);
    if (board == nullptr) return fail(QMUSB_ERR_ARGUMENT, "board ID %u: board is NULL", id);
    int rc = checkFlags(flags, "board ID", id);
    if (rc != 0) return rc;
    const std::string dir = ezusb::deviceDirectory();
    char who[32];
    std::snprintf(who, sizeof who, "board ID %u", id);
    std::vector<int> numbers;
    rc = listBoards(dir, who, &numbers);
    if (rc != 0) return rc;

    std::vector<int> matches;
    int unasked = 0;
    int unaskedCode = 0;  // why the first board not asked could not be
    std::string unaskedWhy;
    for (int number : numbers) {
        qmusb_board* probe = nullptr;
        qmusb_state state;
        const int probed = openBoard(number, QMUSB_OPEN_OBSERVE, &probe, &state);
        if (probed != 0) {
            // A board that went between the listing and the open is not there.
            if (probed == QMUSB_ERR_NO_BOARD) continue;
            if (unasked++ == 0) {
                unaskedCode = probed;
                unaskedWhy = qmusb_last_error_message();
            }
            continue;
        }
        qmusb_close(probe);
        if (state.id == id) matches.push_back(number);
    }
    if (matches.size() > 1) {
        std::string list;
        for (size_t i = 0; i < matches.size(); ++i) {
            list += (i == 0 ? "" : i + 1 == matches.size() ? " and " : ", ");
            list += std::to_string(matches[i]);
        }
        return fail(QMUSB_ERR_AMBIGUOUS, "board ID %u: boards %s in %s all answer to it", id,
                    list.c_str(), dir.c_str());
    }
    if (matches.empty()) {
        // The board with that ID may be one that could not be asked: its
        // failure tells more than "no such board".
        if (unasked > 0) {
            return fail(unaskedCode,
                        "board ID %u: no board answers with it in %s; %d could not be asked (%s)",
                        id, dir.c_str(), unasked, unaskedWhy.c_str());
        }
        return fail(QMUSB_ERR_NO_BOARD, "board ID %u: no board answers with it in %s", id,
                    dir.c_str());
    }
    qmusb_state state;
    qmusb_board* opened = nullptr;
    rc = openBoard(matches[0], flags, &opened, &state);
    if (rc != 0) return rc;
    if (state.id != id) {
        // Another board took its number in between.
        qmusb_close(opened);
        return fail(QMUSB_ERR_NO_BOARD, "board ID %u: board %d now answers with ID %u in %s", id,
                    matches[0], state.id, dir.c_str());
    }
    *board = opened;
    return 0;
}

extern "C" int qmusb_close(qmusb_board* board) {
    if (board == nullptr) return 0;
    std::unique_ptr<qmusb_board> owned(board);
    if (checkForked(board) != 0) {
        // The parent's connection and threads are not this process's: let
        // go of the descriptors without a byte sent or a lock taken.
        abandonWatch(board);
        board->connection->abandon();
        return QMUSB_ERR_FORKED;
    }
    stopWatch(board);
    std::lock_guard<std::mutex> lock(board->mutex);
    int rc = checkFailedLocked(board);
    if (rc == 0 && (board->flags & QMUSB_OPEN_DRIVE) != 0 &&
        (board->flags & QMUSB_OPEN_KEEP_OUTPUTS) == 0) {
        rc = writeCommandLocked(board, 0, 0);
    }
    return rc;
}

extern "C" int qmusb_board_number(const qmusb_board* board) {
    if (board == nullptr) return fail(QMUSB_ERR_ARGUMENT, "board is NULL");
    return board->number;
}
