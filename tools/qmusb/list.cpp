// qmusb list: every board present, or (--watch) boards as they come and go.
#include <algorithm>
#include <cstdio>

#include "arguments.h"
#include "bench_names.h"
#include "board.h"
#include "board_table.h"
#include "commands.h"
#include "failure.h"
#include "qm/hex.h"
#include "stop_signal.h"
#include "text.h"

namespace qmcli {

namespace {

const char help[] =
    "Usage: qmusb list [--json] [--watch]\n"
    "Lists the boards in the device directory: number, board ID, vendor and\n"
    "product strings, and the language IDs of the board's language list.\n"
    "\n"
    "  --json       a JSON array of objects (board, id, vendor, product,\n"
    "               languages; bench with a bench file); with --watch one a line\n"
    "  --bench FILE the bench file (default: $QMUSB_BENCH): a column of the names\n"
    "               it gives the boards of this host\n"
    "  --watch      the boards present, then a line for each board that comes\n"
    "               or goes, until Ctrl+C\n"
    "  -h, --help   this text\n"
    "\n"
    "Listing only observes: it reads each board's status and strings and never\n"
    "changes its outputs. A socket nobody listens on (left by a killed server)\n"
    "is no board: it is named on standard error as a stale socket. Exit status\n"
    "1 when no board answers, or a board present cannot be asked (the message\n"
    "says why).\n";

// Room in the arrays for numbers of boards and of stale sockets; the loops over them stop at this
// size whatever count the library returns.
constexpr size_t kMostBoards = 64;

// Asks the boards one after another and prints them together at the end, so one that fails costs a
// message and the exit status but does not hide the others.
int listOnce(bool json) {
    int numbers[kMostBoards];
    const int present = qmusb_list(numbers, kMostBoards);
    if (present < 0) {
        return reportFailure(present);
    }
    std::vector<BoardDescription> boards;
    bool failed = false;
    // A stop is looked for before each board, so Ctrl+C does not have to wait for all of them.
    for (int i = 0; i < std::min<int>(present, kMostBoards) && !stopRequested(); ++i) {
        Board board;
        int result = tryOpenBoard(BoardChoice{numbers[i], {}, {}}, QMUSB_OPEN_OBSERVE, &board);
        // A board that went between the listing and the open is not there.
        if (result == QMUSB_ERR_NO_BOARD) {
            continue;
        }
        BoardDescription d;
        // Opening and describing share one result, so a failure of either is reported in the same
        // place below.
        if (result == 0) {
            result = describeBoard(board, &d);
        }
        if (result != 0) {
            reportFailure(result);
            failed = true;
            continue;
        }
        boards.push_back(d);
    }
    // A stopped listing prints nothing to standard output, as a partial list would look like a
    // full one.
    if (stopRequested()) {
        return kExitFailed;
    }
    if (json) {
        std::string out = "[";
        for (size_t i = 0; i < boards.size(); ++i) {
            // The first object follows the bracket and the others a comma, each on its own line;
            // with no boards the output is just "[]".
            out += (i == 0 ? "\n  " : ",\n  ") + boardJson(boards[i]);
        }
        writeOut(out + (boards.empty() ? "]\n" : "\n]\n"));
    } else if (!boards.empty()) {
        writeOut(boardTable(boards));
    }
    // Sockets a killed server left: no boards, but the user sees them in the
    // directory, so they are named.
    int stale[kMostBoards];
    const int staleCount = qmusb_list_stale(stale, kMostBoards);
    // A negative count, an error, runs the loop zero times, so trouble in finding stale sockets
    // does not change the result.
    for (int i = 0; i < std::min<int>(staleCount, kMostBoards); ++i) {
        // The status passed along is worked out as in the final return, so a JSON failure object
        // names the real exit status: 0 when boards were listed and none failed.
        sayFailure("board " + std::to_string(stale[i]) + ": stale socket " + deviceDirectory() +
                       "/EzUsb-" + std::to_string(stale[i]) +
                       " (nobody listens on it: its server has gone)",
                   boards.empty() || failed ? kExitFailed : kExitDone);
    }
    // Said only when nothing else explains the empty list; boards that failed have had their own
    // messages.
    if (boards.empty() && !failed) {
        sayFailure("no board answers in " + deviceDirectory() +
                       " (boards are served by qmusb-usbd, or qmusb-sim for virtual ones)",
                   kExitFailed);
    }
    return boards.empty() || failed ? kExitFailed : kExitDone;
}

// A board's socket appears a moment before its server listens on it, so a
// board that has just arrived may at first not answer.
int openArrived(int number, Board* board) {
    // Twenty tries with a pause before each but the first make 19 pauses of 10 ms, about 190 ms of
    // waiting at most.
    constexpr int kTries = 20;
    constexpr std::chrono::milliseconds kPause(10);
    // Starts as the one error that is worth another try, so the loop is entered; success or any
    // other error ends it.
    int result = QMUSB_ERR_NO_BOARD;
    for (int i = 0; i < kTries && result == QMUSB_ERR_NO_BOARD; ++i) {
        // When a stop cuts the pause short, the result is still QMUSB_ERR_NO_BOARD, which the
        // caller does not report.
        if (i > 0 && !sleepUnlessStopped(kPause)) {
            break;
        }
        result = tryOpenBoard(BoardChoice{number, {}, {}}, QMUSB_OPEN_OBSERVE, board);
    }
    return result;
}

// One line of list --watch.
std::string arrivalLine(uint64_t start, const qmusb_hotplug_event& e, const BoardDescription* d,
                        bool json) {
    const std::string time = secondsSince(start, e.time_ns);
    const bool arrived = e.kind == QMUSB_BOARD_ARRIVED;
    if (json) {
        std::string out =
            "{\"time\": " + time + ", \"event\": \"" + (arrived ? "arrived" : "left") + "\", ";
        // Without a description, for a board that left or could not be asked, only its number is
        // known. With one, the members already begin with that number.
        out += d != nullptr ? boardJsonMembers(*d) : "\"board\": " + std::to_string(e.number);
        return out + "}\n";
    }
    std::string out =
        time + " board " + std::to_string(e.number) + (arrived ? " arrived" : " left");
    if (d != nullptr) {
        out += ": id " + qm::hex8(d->id) + ", vendor " + printable(d->vendor) + ", product " +
               printable(d->product) + ", languages " + languageList(d->languages);
    }
    return out + "\n";
}

// Waits for hotplug events and writes one line for each, until a stop, a closed output, a failed
// write or a monitor error. Each way out of the loop leads to the close at the end, so leave it
// with a break rather than a return.
int listWatch(bool json) {
    const uint64_t start = monotonicNs();
    qmusb_monitor* monitor = nullptr;
    if (const int result = qmusb_monitor_open(&monitor); result != 0) {
        return reportFailure(result);
    }
    // A stop is the normal end; a failed write is main's to report.
    int status = kExitDone;
    bool writing = true;
    qmusb_hotplug_event events[16];
    while (writing && status == kExitDone) {
        // Every quarter second without events: does anyone still read us?
        const Wait wait = waitReadable(qmusb_monitor_fd(monitor), std::chrono::milliseconds(250));
        if (wait == Wait::kStopped || outputGone()) {
            break;
        }
        // Also reached after a wait that timed out; a count of 0 then just starts the next round.
        const int n = qmusb_monitor_read(monitor, events, 16, 0);
        if (n < 0) {
            status = reportFailure(n);
            break;
        }
        for (int i = 0; i < n && writing; ++i) {
            BoardDescription d;
            bool described = false;
            // Only an arrival is opened and described; a board that left can no longer be asked.
            if (events[i].kind == QMUSB_BOARD_ARRIVED) {
                Board board;
                int result = openArrived(events[i].number, &board);
                if (result == 0) {
                    result = describeBoard(board, &d);
                }
                described = result == 0;
                // It came, but cannot be asked: the line says it came, the
                // message why it shows nothing more; the watch goes on.
                if (!described && result != QMUSB_ERR_NO_BOARD) {
                    reportFailure(result);
                }
            }
            // The description goes in only when it is complete, since a failed describeBoard() can
            // leave it half filled.
            writing = writeOut(arrivalLine(start, events[i], described ? &d : nullptr, json));
        }
    }
    qmusb_monitor_close(monitor);
    return status;
}

}  // namespace

int runList(int argc, char** argv) {
    if (helpAsked(argc, argv, help)) {
        return kExitDone;
    }
    bool json = false;
    bool watch = false;
    // Only h is passed as a short option below; the codes j, w and B just tell the long options
    // apart.
    const option longOptions[] = {{"json", no_argument, nullptr, 'j'},
                                  {"watch", no_argument, nullptr, 'w'},
                                  {"bench", required_argument, nullptr, 'B'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    const auto arguments = parseOptions(argc, argv, "h", longOptions, [&](int c, const char* v) {
        json = json || c == 'j';
        watch = watch || c == 'w';
        if (c == 'B') {
            // Loads the file during parsing, so a bad one throws before any board is opened. The
            // bench() call below then finds it loaded and leaves $QMUSB_BENCH unread.
            useBench(v);
        }
    });
    expectArguments(arguments, 0, "");
    bench();  // a bad $QMUSB_BENCH is an error before any board is asked
    return watch ? listWatch(json) : listOnce(json);
}

}  // namespace qmcli
