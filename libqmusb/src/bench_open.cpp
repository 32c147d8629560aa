// Opening a bench board where the file says it is: a number, an ID, or a
// board of another host that qmusb-remote forwards into the device directory.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_model.h"
#include "board.h"
#include "directory.h"
#include "errors.h"
#include "ezusb/device_dir.h"

namespace qmusb {

namespace {

// qmusb-remote writes ".EzUsb-N.remote" beside each socket it forwards:
//   host HOST / board REMOTE / socket DEV INO
// The socket's identity tells a note from one left by a forward that is gone.
struct RemoteNote {
    std::string host;
    int remote = -1;
};

bool readNote(const std::string& dir, int number, RemoteNote* note) {
    const std::string socket = ezusb::socketPath(dir, number);
    std::ifstream file(dir + "/.EzUsb-" + std::to_string(number) + ".remote");
    if (!file) return false;
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    bool haveSocket = false;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "host")
            words >> note->host;
        else if (word == "board")
            words >> note->remote;
        else if (word == "socket")
            haveSocket = static_cast<bool>(words >> dev >> ino);
    }
    struct stat st;
    if (!haveSocket || note->host.empty() || lstat(socket.c_str(), &st) != 0 ||
        !S_ISSOCK(st.st_mode)) {
        return false;
    }
    return st.st_dev == dev && st.st_ino == ino;
}

bool sameHost(const std::string& noted, const std::string& wanted) {
    if (noted == wanted) return true;
    const size_t at = noted.find('@');
    return at != std::string::npos && noted.compare(at + 1, std::string::npos, wanted) == 0;
}

// The word a driven open starts with: each named output at the claim's safe
// level where that enables it, otherwise at its logical 0 (an active-low
// line high); the lines the file does not name at 0.
uint16_t startWord(const BenchBoard& board, const qmusb_claim& claim) {
    uint16_t word = 0;
    for (const BenchLine& line : board.lines) {
        if (line.port != QMUSB_BENCH_OUTPUT) continue;
        const uint16_t bit = static_cast<uint16_t>(1u << line.line);
        const bool high =
            (claim.safe_enable & bit) != 0 ? (claim.safe_output & bit) != 0 : line.activeLow;
        if (high) word |= bit;
    }
    return word;
}

// The ID is checked in observe mode first, so a board with another ID is
// never driven.
int openChecked(const BenchBoard& board, int number, unsigned flags, const qmusb_claim& claim,
                uint16_t start, qmusb_board** handle) {
    if (board.id >= 0) {
        qmusb_board* probe = nullptr;
        if (int rc = qmusb_open(number, QMUSB_OPEN_OBSERVE, &probe)) return rc;
        qmusb_state state;
        const int rc = qmusb_read(probe, &state);
        qmusb_close(probe);
        if (rc != 0) return rc;
        if (state.id != board.id) {
            return fail(QMUSB_ERR_NO_BOARD, "bench board %s: board %d answers with ID %u, not %d",
                        board.name.c_str(), number, state.id, board.id);
        }
    }
    return openStarting(number, flags, &claim, start, handle);
}

int openRemote(const BenchBoard& board, unsigned flags, const qmusb_claim& claim, uint16_t start,
               qmusb_board** handle) {
    const std::string dir = ezusb::deviceDirectory();
    std::vector<int> numbers;
    if (int rc = listBoards(dir, ("bench board " + board.name).c_str(), &numbers)) return rc;
    std::vector<int> matching;
    for (int number : numbers) {
        RemoteNote note;
        if (!readNote(dir, number, &note) || !sameHost(note.host, board.host)) continue;
        if (board.number >= 0 && note.remote != board.number) continue;
        if (board.id >= 0) {
            qmusb_board* probe = nullptr;
            qmusb_state state;
            if (qmusb_open(number, QMUSB_OPEN_OBSERVE, &probe) != 0) continue;
            const bool same = qmusb_read(probe, &state) == 0 && state.id == board.id;
            qmusb_close(probe);
            if (!same) continue;
        }
        matching.push_back(number);
    }
    std::string wanted = board.id >= 0 ? "ID " + std::to_string(board.id) : "";
    if (board.number >= 0) {
        wanted += (wanted.empty() ? "" : ", ") + std::string("remote number ") +
                  std::to_string(board.number);
    }
    if (matching.empty()) {
        return fail(QMUSB_ERR_NO_BOARD,
                    "bench board %s: no board of host %s with %s is forwarded into %s (start "
                    "qmusb-remote %s)",
                    board.name.c_str(), board.host.c_str(), wanted.c_str(), dir.c_str(),
                    board.host.c_str());
    }
    if (matching.size() > 1) {
        std::string list;
        for (int n : matching) list += (list.empty() ? "" : ", ") + std::to_string(n);
        return fail(QMUSB_ERR_AMBIGUOUS, "bench board %s: boards %s are all host %s with %s",
                    board.name.c_str(), list.c_str(), board.host.c_str(), wanted.c_str());
    }
    return openStarting(matching.front(), flags, &claim, start, handle);
}

// The named board and the claim to open it with; 0 or the error.
int prepare(const qmusb_bench* bench, const char* board, const qmusb_claim* given,
            qmusb_board** handle, const BenchBoard** found, qmusb_claim* claim) {
    qmusb_bench_address address;
    if (int rc = qmusb_bench_board_address(bench, board, &address)) return rc;
    if (handle == nullptr) return fail(QMUSB_ERR_ARGUMENT, "bench: handle is NULL");
    for (const BenchBoard& candidate : bench->boards) {
        if (candidate.name == board) *found = &candidate;
    }
    qmusb_claim_init(claim);
    if (given != nullptr) *claim = *given;
    return 0;
}

}  // namespace

}  // namespace qmusb

using namespace qmusb;

extern "C" int qmusb_bench_open(const qmusb_bench* bench, const char* board, unsigned flags,
                                qmusb_board** handle) {
    // The board's server writes the file's safe levels when the claim ends,
    // also when this process dies or goes silent.
    qmusb_claim claim;
    qmusb_claim_init(&claim);
    if (int rc = qmusb_bench_safe(bench, board, &claim.safe_output, &claim.safe_enable)) return rc;
    return qmusb_bench_open_claim(bench, board, flags, &claim, handle);
}

extern "C" int qmusb_bench_open_claim(const qmusb_bench* bench, const char* board, unsigned flags,
                                      const struct qmusb_claim* given, qmusb_board** handle) {
    const BenchBoard* b = nullptr;
    qmusb_claim claim;
    if (int rc = prepare(bench, board, given, handle, &b, &claim)) return rc;
    const uint16_t start = startWord(*b, claim);
    if (!b->host.empty()) return openRemote(*b, flags, claim, start, handle);
    if (b->number >= 0) return openChecked(*b, b->number, flags, claim, start, handle);
    return openIdStarting(static_cast<unsigned>(b->id), flags, &claim, start, handle);
}

extern "C" int qmusb_bench_open_at(const qmusb_bench* bench, const char* board, int number,
                                   unsigned flags, const struct qmusb_claim* given,
                                   qmusb_board** handle) {
    const BenchBoard* b = nullptr;
    qmusb_claim claim;
    if (int rc = prepare(bench, board, given, handle, &b, &claim)) return rc;
    return openChecked(*b, number, flags, claim, startWord(*b, claim), handle);
}
