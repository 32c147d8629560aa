// Opening and closing a board: what each mode takes at open and gives back
// at close.
#include "board.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "claim.h"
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
    if (result.error == ECONNREFUSED) {
        return fail(QMUSB_ERR_NO_BOARD,
                    "board %d: no board answers in %s (%s is a stale socket: nobody listens on "
                    "it, its server has gone)",
                    number, dir.c_str(), ezusb::deviceName(number).c_str());
    }
    return fail(QMUSB_ERR_NO_BOARD, "board %d: no board answers in %s", number, dir.c_str());
}

// Connects and reads the first status packet, in observe mode; *state gets
// it. The connect and the read take their time from `deadline`.
int connectBoard(int number, Deadline* deadline, std::unique_ptr<qmusb_board>* out,
                 qmusb_state* state) {
    std::string dir = ezusb::deviceDirectory();
    ezusb::Result result;
    std::unique_ptr<ezusb::Connection> connection =
        ezusb::Connection::open(number, &result, deadline->leftMs());
    if (!connection) return connectFailed(number, dir, result);

    std::unique_ptr<qmusb_board> board(new (std::nothrow) qmusb_board);
    if (!board) return fail(QMUSB_ERR_SYSTEM, "board %d: out of memory", number);
    board->number = number;
    board->flags = QMUSB_OPEN_OBSERVE;
    board->generation = forkGeneration();
    board->directory = std::move(dir);
    board->connection = std::move(connection);

    std::lock_guard<std::mutex> lock(board->mutex);
    const int rc = readStatusLocked(board.get(), state, nullptr, deadline);
    if (rc != 0) return rc;
    board->opened = *state;
    *out = std::move(board);
    return 0;
}

// Takes the outputs as `flags` say, on a board just connected: with
// QMUSB_OPEN_DRIVE claims it, then all enabled at `start`, or as they are
// with KEEP_OUTPUTS.
int takeOutputs(qmusb_board* board, unsigned flags, const qmusb_claim& claim, uint16_t start,
                const qmusb_state& state, Deadline* deadline) {
    std::lock_guard<std::mutex> lock(board->mutex);
    board->flags = flags;
    if ((flags & QMUSB_OPEN_DRIVE) == 0) return 0;
    board->claim = claim;
    bool waited = false;
    int rc = claimLocked(board, &waited);
    if (rc != 0) return rc;
    qmusb_state now = state;
    if (waited) {
        // The wait has used the open's time: the rest starts now. Its
        // holder may have changed the outputs meanwhile.
        *deadline = Deadline::fromNow();
        if ((flags & QMUSB_OPEN_KEEP_OUTPUTS) != 0) {
            rc = readStatusLocked(board, &now, nullptr, deadline);
            if (rc != 0) return rc;
        }
    }
    if ((flags & QMUSB_OPEN_KEEP_OUTPUTS) != 0) {
        board->output = now.output;
        board->enable = now.enable;
        return 0;
    }
    return writeCommandLocked(board, start, 0xFFFF, deadline);
}

// The handle goes to the caller: a drive handle's lease is renewed from now
// on, and a child made by fork() lets its connection go.
int handOver(std::unique_ptr<qmusb_board> board, qmusb_board** out) {
    try {
        if ((board->flags & QMUSB_OPEN_DRIVE) != 0) {
            board->renewal = std::make_unique<Renewal>(board.get());
        }
        rememberHandle(board.get());
    } catch (const std::exception&) {
        board->renewal.reset();
        return fail(QMUSB_ERR_SYSTEM, "board %d: cannot start the thread that renews its lease",
                    board->number);
    }
    *out = board.release();
    return 0;
}

int checkOpenClaim(const qmusb_claim* claim, unsigned flags, const char* who, unsigned value,
                   qmusb_claim* taken) {
    qmusb_claim_init(taken);
    if (claim == nullptr || (flags & QMUSB_OPEN_DRIVE) == 0) return 0;
    *taken = *claim;
    char name[32];
    std::snprintf(name, sizeof name, "%s %u", who, value);
    return checkClaim(*taken, kDefaultPaceNs, name);
}

// One board asked for its ID by open by ID, on a thread of its own.
struct Probe {
    int number = 0;
    int rc = 0;
    std::string message;  // when rc != 0; the thread's own message is lost with it
    std::unique_ptr<qmusb_board> board;
    qmusb_state state{};
    std::thread thread;
};

void runProbe(Probe* probe, Deadline deadline) {
    probe->rc = connectBoard(probe->number, &deadline, &probe->board, &probe->state);
    if (probe->rc != 0) probe->message = qmusb_last_error_message();
}

// Asks every board at once, so that silent ones cost the answer limit once
// in all. A thread that cannot start asks its board here.
void probeAll(std::vector<Probe>* probes, const Deadline& deadline) {
    for (Probe& probe : *probes) {
        try {
            probe.thread = std::thread(runProbe, &probe, deadline);
        } catch (const std::system_error&) {
            runProbe(&probe, deadline);
        }
    }
    for (Probe& probe : *probes) {
        if (probe.thread.joinable()) probe.thread.join();
    }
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

extern "C" void qmusb_claim_init(struct qmusb_claim* claim) {
    if (claim == nullptr) return;
    *claim = qmusb_claim{};
    claim->lease_ms = 5000;
}

extern "C" int qmusb_open(int number, unsigned flags, qmusb_board** board) {
    return qmusb_open_claim(number, flags, nullptr, board);
}

extern "C" int qmusb_open_claim(int number, unsigned flags, const struct qmusb_claim* claim,
                                qmusb_board** board) {
    return openStarting(number, flags, claim, 0, board);
}

extern "C" int qmusb_open_id(unsigned id, unsigned flags, qmusb_board** board) {
    return qmusb_open_id_claim(id, flags, nullptr, board);
}

extern "C" int qmusb_open_id_claim(unsigned id, unsigned flags, const struct qmusb_claim* claim,
                                   qmusb_board** board) {
    return openIdStarting(id, flags, claim, 0, board);
}

namespace qmusb {

int openStarting(int number, unsigned flags, const qmusb_claim* claim, uint16_t start,
                 qmusb_board** board) {
    if (number < 0)
        return fail(QMUSB_ERR_ARGUMENT, "board %d: a board number is 0 or more", number);
    if (board == nullptr) return fail(QMUSB_ERR_ARGUMENT, "board %d: board is NULL", number);
    int rc = checkFlags(flags, "board", static_cast<unsigned>(number));
    if (rc != 0) return rc;
    qmusb_claim taken;
    rc = checkOpenClaim(claim, flags, "board", static_cast<unsigned>(number), &taken);
    if (rc != 0) return rc;
    Deadline deadline = Deadline::fromNow();
    std::unique_ptr<qmusb_board> opened;
    qmusb_state state;
    rc = connectBoard(number, &deadline, &opened, &state);
    if (rc == 0) rc = takeOutputs(opened.get(), flags, taken, start, state, &deadline);
    if (rc != 0) return rc;
    return handOver(std::move(opened), board);
}

int openIdStarting(unsigned id, unsigned flags, const qmusb_claim* claim, uint16_t start,
                   qmusb_board** board) {
    if (id > 255) return fail(QMUSB_ERR_ARGUMENT, "board ID %u: an ID is 0 to 255", id);
    if (board == nullptr) return fail(QMUSB_ERR_ARGUMENT, "board ID %u: board is NULL", id);
    int rc = checkFlags(flags, "board ID", id);
    if (rc != 0) return rc;
    qmusb_claim taken;
    rc = checkOpenClaim(claim, flags, "board ID", id, &taken);
    if (rc != 0) return rc;
    Deadline deadline = Deadline::fromNow();
    const std::string dir = ezusb::deviceDirectory();
    char who[32];
    std::snprintf(who, sizeof who, "board ID %u", id);
    std::vector<int> numbers;
    rc = listBoards(dir, who, &numbers);
    if (rc != 0) return rc;

    std::vector<Probe> probes(numbers.size());
    for (size_t i = 0; i < numbers.size(); ++i) probes[i].number = numbers[i];
    probeAll(&probes, deadline);

    std::vector<Probe*> matches;
    int unasked = 0;
    const Probe* firstUnasked = nullptr;
    for (Probe& probe : probes) {
        if (probe.rc == 0) {
            if (probe.state.id == id) matches.push_back(&probe);
            continue;
        }
        // A board that went between the listing and the open is not there.
        if (probe.rc == QMUSB_ERR_NO_BOARD) continue;
        if (unasked++ == 0) firstUnasked = &probe;
    }
    if (matches.size() > 1) {
        std::string list;
        for (size_t i = 0; i < matches.size(); ++i) {
            list += (i == 0 ? "" : i + 1 == matches.size() ? " and " : ", ");
            list += std::to_string(matches[i]->number);
        }
        return fail(QMUSB_ERR_AMBIGUOUS, "board ID %u: boards %s in %s all answer to it", id,
                    list.c_str(), dir.c_str());
    }
    if (matches.empty()) {
        // The board with that ID may be one that could not be asked: its
        // failure tells more than "no such board".
        if (firstUnasked != nullptr) {
            return fail(firstUnasked->rc,
                        "board ID %u: no board answers with it in %s; %d could not be asked (%s)",
                        id, dir.c_str(), unasked, firstUnasked->message.c_str());
        }
        return fail(QMUSB_ERR_NO_BOARD, "board ID %u: no board answers with it in %s", id,
                    dir.c_str());
    }
    // The connection that answered with the ID is the handle: no other
    // board can take the number in between. The probes left close unused,
    // observing, so they send nothing.
    Probe& match = *matches[0];
    rc = takeOutputs(match.board.get(), flags, taken, start, match.state, &deadline);
    if (rc != 0) return rc;
    return handOver(std::move(match.board), board);
}

}  // namespace qmusb

extern "C" int qmusb_close(qmusb_board* board) {
    if (board == nullptr) return 0;
    std::unique_ptr<qmusb_board> owned(board);
    forgetHandle(board);
    if (checkForked(board) != 0) {
        // The parent's connection and threads are not this process's: let
        // go of the descriptors without a byte sent or a lock taken. Its
        // renewal thread is not this process's to join.
        abandonWatch(board);
        (void)board->renewal.release();
        board->connection->abandon();
        return QMUSB_ERR_FORKED;
    }
    stopWatch(board);
    board->renewal.reset();
    std::lock_guard<std::mutex> lock(board->mutex);
    int rc = checkFailedLocked(board);
    if (rc != 0 || (board->flags & QMUSB_OPEN_DRIVE) == 0) return rc;
    // With a keep time the server keeps the word, then writes the safe word.
    if (board->claim.keep_ms != 0) return 0;
    if ((board->flags & QMUSB_OPEN_KEEP_OUTPUTS) == 0) {
        rc = writeCommandLocked(board, board->claim.safe_output, board->claim.safe_enable);
        if (rc != 0) return rc;
    }
    // Let go before the connection closes, which the server sees a moment
    // later: a driver that opens the board next, this program's own too,
    // finds it free.
    return releaseLocked(board);
}

extern "C" int qmusb_board_number(const qmusb_board* board) {
    if (board == nullptr) return fail(QMUSB_ERR_ARGUMENT, "board is NULL");
    return board->number;
}

extern "C" int qmusb_set_claim(qmusb_board* board, const struct qmusb_claim* claim) {
    int rc = checkUsable(board, "set claim");
    if (rc != 0) return rc;
    if (claim == nullptr) return fail(QMUSB_ERR_ARGUMENT, "board %d: claim is NULL", board->number);
    if ((board->flags & QMUSB_OPEN_DRIVE) == 0) {
        return fail(QMUSB_ERR_OBSERVE_ONLY, "board %d: opened to observe, it holds no claim",
                    board->number);
    }
    char who[32];
    std::snprintf(who, sizeof who, "board %d", board->number);
    std::lock_guard<std::mutex> lock(board->mutex);
    rc = checkClaim(*claim, board->paceNs.load(std::memory_order_relaxed), who);
    if (rc != 0) return rc;
    rc = checkFailedLocked(board);
    if (rc != 0) return rc;
    const qmusb_claim before = board->claim;
    __atomic_store_n(&board->claim.lease_ms, claim->lease_ms, __ATOMIC_RELAXED);
    board->claim.keep_ms = claim->keep_ms;
    board->claim.safe_output = claim->safe_output;
    board->claim.safe_enable = claim->safe_enable;
    rc = claimLocked(board);
    if (rc != 0 && board->failure == 0) {
        __atomic_store_n(&board->claim.lease_ms, before.lease_ms, __ATOMIC_RELAXED);
        board->claim.keep_ms = before.keep_ms;
        board->claim.safe_output = before.safe_output;
        board->claim.safe_enable = before.safe_enable;
    }
    if (board->renewal) board->renewal->leaseChanged();
    return rc;
}

extern "C" int qmusb_claim_holder(qmusb_board* board, struct qmusb_holder* holder) {
    int rc = checkUsable(board, "claim holder");
    if (rc != 0) return rc;
    if (holder == nullptr) {
        return fail(QMUSB_ERR_ARGUMENT, "board %d: holder is NULL", board->number);
    }
    std::lock_guard<std::mutex> lock(board->mutex);
    rc = checkFailedLocked(board);
    if (rc != 0) return rc;
    return askLocked(board, holder);
}
