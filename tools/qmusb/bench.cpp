// qmusb bench: each board of the bench file, whether it answers and whether
// it is the board the file means (its ID).
#include <string>

#include "arguments.h"
#include "bench_names.h"
#include "board.h"
#include "commands.h"
#include "qm/hex.h"
#include "qm/json.h"
#include "text.h"

namespace qmcli {

namespace {

const char help[] =
    "Usage: qmusb bench [--bench FILE] [--json] [BOARD]...\n"
    "Looks at each board of the bench file (or the BOARDs named), in the\n"
    "file's order, and prints one line for each: where the file says it is,\n"
    "and whether a board answers there with the ID the file gives:\n"
    "  dut: ID 200: board 0 answers with ID 200\n"
    "  rig: board 2: answers with ID 9, not 10\n"
    "\n"
    "  --bench FILE   the bench file (default: $QMUSB_BENCH)\n"
    "  --json         a JSON array, an object per board (name, address, board,\n"
    "                 id, answers, id_matches, error)\n"
    "  -h, --help     this text\n"
    "\n"
    "It only observes. Exit status 0 when every board answers with its ID, 1\n"
    "when one does not, 2 for bad arguments or a bad bench file.\n";

// What was found out about one board. board and id stay -1 until the board has been read, and
// error is filled in when it does not answer or answers with another ID.
struct Check {
    std::string name;
    std::string where;  // "board 2", "ID 200", "ID 7 of host rig2"
    int board = -1;
    int id = -1;
    bool answers = false;
    bool idMatches = false;
    std::string error;
};

// A negative number or ID means the address does not give one. Number 2 with ID 10 becomes "board
// 2, ID 10"; with a host, number 2 alone becomes "remote board 2 of host rig2".
std::string whereOf(const qmusb_bench_address& a) {
    std::string where;
    if (a.number >= 0) {
        where = (a.host != nullptr ? "remote board " : "board ") + std::to_string(a.number);
    }
    if (a.id >= 0) {
        where += (where.empty() ? "ID " : ", ID ") + std::to_string(a.id);
    }
    if (a.host != nullptr) {
        where += std::string(" of host ") + a.host;
    }
    return where;
}

// Puts a board's failure into the result instead of throwing, so the caller can go on to the next
// board. The name must be known to `b`, because the lookup's status is not examined; runBench
// makes sure of that beforehand.
Check check(const qmusb_bench* b, const std::string& name) {
    Check c;
    c.name = name;
    qmusb_bench_address address;
    qmusb_bench_board_address(b, name.c_str(), &address);
    c.where = whereOf(address);
    // A numbered board is opened by its number, so a board there with
    // another ID is told apart from no board at all.
    qmusb_board* handle = nullptr;
    // Only a local board is opened by number. One on another host, or known just by its ID, goes
    // through the bench file's own open.
    const int opened = address.number >= 0 && address.host == nullptr
                           ? qmusb_open(address.number, QMUSB_OPEN_OBSERVE, &handle)
                           : qmusb_bench_open(b, name.c_str(), QMUSB_OPEN_OBSERVE, &handle);
    if (opened != 0) {
        c.error = qmusb_last_error_message();
        return c;
    }
    Board board(handle);
    qmusb_state state = {};
    if (qmusb_read(board.get(), &state) != 0) {
        c.error = qmusb_last_error_message();
        return c;
    }
    // Filled in only after a successful read, so the early returns above leave `answers` false and
    // both numbers at -1.
    c.board = board.number();
    c.id = state.id;
    c.answers = true;
    // An address without an ID accepts whichever ID the board reports.
    c.idMatches = address.id < 0 || address.id == state.id;
    if (!c.idMatches) {
        c.error =
            "answers with ID " + std::to_string(state.id) + ", not " + std::to_string(address.id);
    }
    return c;
}

// The second form covers a failed open, a failed read and a wrong ID alike, since check leaves the
// reason in `error` for each.
std::string text(const Check& c) {
    if (c.answers && c.idMatches) {
        return c.name + ": " + c.where + ": board " + std::to_string(c.board) +
               " answers with ID " + std::to_string(c.id) + "\n";
    }
    return c.name + ": " + c.where + ": " + c.error + "\n";
}

// One object without separators; runBench adds the brackets and commas. A board that answers with
// the wrong ID still reports its number and ID, which are null only when nothing answered.
std::string json(const Check& c) {
    return "{\"name\": " + qm::jsonString(c.name) + ", \"address\": " + qm::jsonString(c.where) +
           ", \"board\": " + (c.answers ? std::to_string(c.board) : "null") +
           ", \"id\": " + (c.answers ? std::to_string(c.id) : "null") +
           ", \"answers\": " + (c.answers ? "true" : "false") +
           ", \"id_matches\": " + (c.idMatches ? "true" : "false") +
           ", \"error\": " + (c.error.empty() ? "null" : qm::jsonString(c.error)) + "}";
}

}  // namespace

int runBench(int argc, char** argv) {
    if (helpAsked(argc, argv, help)) {
        return kExitDone;
    }
    bool asJson = false;
    const option longOptions[] = {{"bench", required_argument, nullptr, 'B'},
                                  {"json", no_argument, nullptr, 'j'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    const auto arguments = parseOptions(argc, argv, "h", longOptions, [&](int c, const char* v) {
        if (c == 'B') {
            useBench(v);
        } else if (c == 'j') {
            asJson = true;
        }
    });
    // Asked for only after the options are parsed, so that a --bench among them counts.
    const qmusb_bench* b = bench();
    if (b == nullptr) {
        throw UsageError("no bench file: give --bench FILE or set QMUSB_BENCH");
    }
    std::vector<std::string> names = arguments;
    // Every name is looked up before the first board is opened, so a mistyped one ends the command
    // as a usage error with no board touched. A name given twice is checked twice.
    for (const std::string& name : names) {
        qmusb_bench_address address;
        if (qmusb_bench_board_address(b, name.c_str(), &address) != 0) {
            throw UsageError(qmusb_last_error_message());
        }
    }
    if (names.empty()) {
        for (int i = 0; i < qmusb_bench_board_count(b); ++i) {
            names.emplace_back(qmusb_bench_board_name(b, i));
        }
    }
    std::string out;
    bool allGood = true;
    for (size_t i = 0; i < names.size(); ++i) {
        // Runs for each name even after a failure, as allGood is combined only afterwards.
        const Check c = check(b, names[i]);
        allGood = allGood && c.answers && c.idMatches;
        // The first object brings the opening bracket and later ones a comma, so two boards give
        // "[{...}, {...}]". With no boards the loop adds nothing, and the code below writes the
        // whole "[]".
        out += asJson ? (i == 0 ? "[" : ", ") + json(c) : text(c);
    }
    if (asJson) {
        out += names.empty() ? "[]\n" : "]\n";
    }
    // Written in one go after the last check, so an exception before this point leaves no partial
    // JSON array behind.
    writeOut(out);
    return allGood ? kExitDone : kExitFailed;
}

}  // namespace qmcli
