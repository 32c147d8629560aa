// qmusb watch BOARD: a line per edge of the input lines.
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "bench_names.h"
#include "board.h"
#include "commands.h"
#include "event_stream.h"
#include "event_text.h"
#include "qm/hex.h"
#include "stop_signal.h"
#include "text.h"

namespace qmcli {

namespace {

// Follows the input lines of a board without driving it. All arguments are parsed and bench names
// resolved to a line mask before the board is opened, so a usage error ends the run with the board
// untouched. The first state read gives the opening line and the zero of the time axis; after that
// the library delivers edges in batches, which are filtered, formatted and written one by one. The
// loop ends on the count, the duration, a stop signal, a closed output or a board error, and the
// exit status depends on which.
const char help[] =
    "Usage: qmusb watch BOARD|--id ID [--line N,...] [--mask HEX] [--edge EDGE]\n"
    "                   [--count N] [--duration DURATION] [--json] [INPUT]...\n"
    "Prints the input word of BOARD, then a line per edge: the time\n"
    "bracket in seconds since the first read (the change lies between the poll\n"
    "that last saw the old level and the one that saw the new), the line, the\n"
    "edge and the input word:\n"
    "  0.000000 input 0x0000\n"
    "  0.829101..0.834120 line 2 rose input 0x0004\n"
    "A bench board's INPUTs name lines to watch; a named line's edge is logical\n"
    "(--edge too): 'FAULT rose (line 5 fell)' for an active-low FAULT.\n"
    "\n"
    "  --line N,...          watch these lines (0 to 15); with --mask, both\n"
    "  --mask HEX            watch the lines set in HEX (default: all 16)\n"
    "  --edge EDGE           rising, falling or both (default)\n"
    "  --count N             end after N edges\n"
    "  --duration DURATION   end after DURATION (500ms, 10s, 2m)\n"
    "  --id ID, --bench FILE the board with this board ID (0 to 255, or 0x hex);\n"
    "                        the bench file (default: $QMUSB_BENCH)\n"
    "  --json                one JSON object a line (with name and level if named)\n"
    "  -h, --help            this text\n"
    "\n"
    "It only observes, polling every 5 ms; a pulse between two polls goes unseen.\n"
    "Runs until Ctrl+C, SIGTERM or SIGHUP without --count or --duration. Exit\n"
    "status 1 when the board fails (also mid-run), or --duration ends it before\n"
    "--count edges came.\n";

// Room for the events of one wake-up.
constexpr size_t kBatch = 64;

}  // namespace

// Returns kExitDone when the edges asked for came, a signal stopped it or the reader went away; a
// board failure or a count missed in the given time gives a failing status.
int runWatch(int argc, char** argv) {
    if (helpAsked(argc, argv, help)) {
        return kExitDone;
    }
    CommonOptions common;
    uint16_t mask = 0;
    bool lineGiven = false;
    Condition edge = Condition::kBoth;
    std::optional<unsigned long> count;
    std::optional<std::chrono::milliseconds> duration;
    // The letters are codes for the callback below; the short option string is just "h", so -l or
    // -m can't be typed. They must stay distinct from the codes commonOption takes, since that is
    // asked first.
    const auto longOptions = withCommonOptions({{"line", required_argument, nullptr, 'l'},
                                                {"mask", required_argument, nullptr, 'm'},
                                                {"edge", required_argument, nullptr, 'E'},
                                                {"count", required_argument, nullptr, 'c'},
                                                {"duration", required_argument, nullptr, 'd'}});
    auto arguments = parseOptions(argc, argv, "h", longOptions.data(), [&](int c, const char* v) {
        if (commonOption(c, v, &common)) {
            return;
        }
        if (c == 'l') {
            mask |= parseLines(v);
            lineGiven = true;
        } else if (c == 'm') {
            const uint16_t word = parseWord(v, "mask");
            if (word == 0) {
                throw UsageError("mask 0x0000 watches no line");
            }
            mask |= word;
            lineGiven = true;
        } else if (c == 'E') {
            edge = parseCondition(v, "edge",
                                  {Condition::kRising, Condition::kFalling, Condition::kBoth});
        } else if (c == 'c') {
            count = parseCount(v, "count");
        } else if (c == 'd') {
            duration = parseDuration(v, "duration");
        }
    });
    const BoardChoice choice = chooseBoard(&arguments, common.id);
    // Names for the input lines the bench names; the lines asked for by name.
    std::vector<NamedLine> named(16);
    // Set by any input the bench names, watched or not; it moves the edge filter from the library
    // to wanted().
    bool anyNamed = false;
    if (choice.bench.empty()) {
        // Names can't be looked up without a bench, so an argument left over after the board is an
        // error.
        expectArguments(arguments, 0, "");
    } else {
        for (const NamedLine& l : benchLines(choice.bench)) {
            // The table is indexed by line number and holds inputs only, so an output can't lend
            // its name to an input edge.
            if (!l.output) {
                named[static_cast<size_t>(l.line)] = l;
                anyNamed = true;
            }
        }
        for (const std::string& name : arguments) {
            mask |= static_cast<uint16_t>(1u << benchLine(choice.bench, name, false, true).line);
            lineGiven = true;
        }
    }
    if (!lineGiven) {
        mask = 0xFFFF;
    }
    // Named lines' edges are logical, so the library watches both and the
    // edge asked for is picked here.
    const unsigned edges = anyNamed                      ? QMUSB_EDGE_BOTH
                           : edge == Condition::kRising  ? QMUSB_EDGE_RISING
                           : edge == Condition::kFalling ? QMUSB_EDGE_FALLING
                                                         : QMUSB_EDGE_BOTH;
    // Compares logical edges: with --edge rising, a fall on an active-low line passes. The bound
    // on e.line keeps the lookup inside the 16 entries of the table.
    const auto wanted = [&](const qmusb_event& e) {
        if (edge == Condition::kBoth) {
            return true;
        }
        const bool activeLow = e.line < 16 && named[e.line].activeLow;
        return logicalRise(e, activeLow) == (edge == Condition::kRising);
    };
    // Captured by reference and filled in after the first read, so line() must not be called
    // before then.
    uint64_t start = 0;
    const auto line = [&](const qmusb_event& e) {
        const NamedLine& n = named[e.line < 16 ? e.line : 0];
        return e.line < 16 && !n.name.empty()
                   ? namedEventLine(e, start, common.json, n.name, n.activeLow)
                   : eventLine(e, start, common.json);
    };

    Board board = openBoard(choice, QMUSB_OPEN_OBSERVE);
    if (!board) {
        return kExitFailed;
    }
    qmusb_state first = {};
    if (const int result = qmusb_open_state(board.get(), &first); result != 0) {
        return reportFailure(result);
    }
    if (const int result = qmusb_watch(board.get(), mask, edges, 0); result != 0) {
        return reportFailure(result);
    }
    start = first.time_ns;
    // A failed write clears writing, which skips the loop and ends with kExitDone: a reader that
    // has gone is no board failure.
    bool writing = writeOut(
        common.json ? "{\"time\": 0.000000, \"input\": " + std::to_string(first.input) + "}\n"
                    : "0.000000 input " + qm::hex16(first.input) + "\n");

    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = duration ? Clock::now() + *duration : Clock::time_point::max();
    // Counts the edges that passed wanted(), not the events delivered, so --count refers to
    // printed lines.
    unsigned long seen = 0;
    qmusb_event events[kBatch];
    while (writing && (!count || seen < *count)) {
        // Every quarter second without events: does anyone still read us?
        auto step = std::chrono::milliseconds(250);
        if (duration) {
            const Clock::time_point now = Clock::now();
            if (now >= end) {
                break;
            }
            // Rounded up so that a rest below a millisecond waits 1 ms instead of spinning on 0.
            // With 120.3 ms left the step is 121 ms; with 2 s left it stays 250 ms.
            step = std::min(step, std::chrono::ceil<std::chrono::milliseconds>(end - now));
        }
        const EventBatch batch = nextEvents(board, events, kBatch, step);
        if (batch.wait == Wait::kStopped) {
            break;
        }
        // The count is tested again inside the batch: with --count 2 and five matching events at
        // once, two are printed.
        for (int i = 0; i < batch.count && writing && (!count || seen < *count); ++i) {
            if (wanted(events[i])) {
                writing = writeOut(line(events[i]));
                ++seen;
            }
        }
        // Looked at after the loop above, so edges that arrived together with the error are still
        // printed first.
        if (batch.error != 0) {
            return reportFailure(batch.error,
                                 "while watching, after " + std::to_string(seen) + " edges");
        }
        // Asked only after an empty batch; when events come, writeOut notices a closed output by
        // itself.
        writing = writing && (batch.count != 0 || !outputGone());
    }
    // Fails only if a count was asked for and missed with no signal and the output still open,
    // which leaves the duration running out: --count 5 --duration 10s with three edges.
    return count && seen < *count && !stopRequested() && writing ? kExitFailed : kExitDone;
}

}  // namespace qmcli
