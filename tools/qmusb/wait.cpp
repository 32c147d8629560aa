// qmusb wait BOARD --line N: until an input line has an edge or a level.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "bench_names.h"
#include "board.h"
#include "commands.h"
#include "event_stream.h"
#include "event_text.h"
#include "failure.h"
#include "qm/hex.h"
#include "qm/json.h"
#include "stop_signal.h"
#include "text.h"

namespace qmcli {

namespace {

const char help[] =
    "Usage: qmusb wait BOARD|--id ID --line N,...|--mask HEX [--edge EDGE]\n"
    "                  [--level LEVEL] [--timeout DURATION] [--json]\n"
    "       qmusb wait BENCH-BOARD INPUT=LEVEL... [--timeout DURATION] [--json]\n"
    "Waits until one of the lines of BOARD has the edge or the level\n"
    "asked for, and prints it: a level found at once with the time it was read,\n"
    "an edge as watch prints it, with its time bracket (seconds from the start):\n"
    "  0.000412 line 2 high input 0x0014\n"
    "  1.204518..1.209533 line 9 rose input 0x0201\n"
    "A bench board's INPUT=LEVEL waits for a logical level (active-low applied),\n"
    "printed as '0.100412 READY 1 (line 4 high) input 0x0011'.\n"
    "\n"
    "  --line N,...          the lines to wait on (0 to 15)\n"
    "  --mask HEX            the lines set in HEX; with --line, both\n"
    "  --edge EDGE           wait for an edge: rising, falling or both\n"
    "  --level LEVEL         wait for a level: high (default) or low; a line\n"
    "                        that has it already ends the wait at once\n"
    "  --timeout DURATION    give up after DURATION (500ms, 10s, 2m); default:\n"
    "                        wait until Ctrl+C, SIGTERM or SIGHUP\n"
    "  --id ID, --bench FILE the board with this board ID (0 to 255, or 0x hex);\n"
    "                        the bench file (default: $QMUSB_BENCH)\n"
    "  --json                one JSON object a line (with name and level if named)\n"
    "  -h, --help            this text\n"
    "\n"
    "It only observes, polling every 5 ms. Exit status 0 when it came, 1 on a\n"
    "time-out, a signal, or a board that fails (the message says why).\n";

// Size of the event array in awaitEvents. The `came` functions see one such batch at a time, so
// they group the edges of a poll only within it.
constexpr size_t kBatch = 64;

// The time is that of the reading itself, counted from `start`, not that of printing. The input
// word is decimal in JSON, which has no hex numbers, and hex in the text form: 20 against 0x0014.
std::string levelLine(int line, Condition level, const qmusb_state& s, uint64_t start, bool json) {
    const std::string time = secondsSince(start, s.time_ns);
    if (json) {
        return "{\"line\": " + std::to_string(line) + ", \"level\": \"" + conditionName(level) +
               "\", \"input\": " + std::to_string(s.input) + ", \"time\": " + time + "}\n";
    }
    return time + " line " + std::to_string(line) + " " + conditionName(level) + " input " +
           qm::hex16(s.input) + "\n";
}

std::string lineWords(uint16_t mask) {
    const std::string lines = lineList(mask);
    return (lines.find(' ') == std::string::npos ? "line " : "lines ") + lines;
}

// "line 8 high", "a rising edge on lines 2 3", "an edge on line 4".
std::string awaited(uint16_t mask, Condition condition) {
    if (condition == Condition::kHigh || condition == Condition::kLow) {
        return lineWords(mask) + " " + conditionName(condition);
    }
    // An empty kind stands for either edge and also switches the article, so the message reads "an
    // edge" rather than "a both edge".
    const std::string kind = condition == Condition::kBoth ? "" : conditionName(condition);
    return (kind.empty() ? "an edge" : "a " + kind + " edge") + " on " + lineWords(mask);
}

// "READY=1 or FAULT=0".
std::string awaitedNames(const std::vector<NamedLevel>& levels) {
    std::string out;
    for (const NamedLevel& l : levels) {
        out += (out.empty() ? "" : " or ") + l.line.name + "=" + std::to_string(l.level);
    }
    return out;
}

std::string namedLevelLine(const NamedLevel& l, const qmusb_state& s, uint64_t start, bool json) {
    const std::string time = secondsSince(start, s.time_ns);
    // The line's raw state is printed beside the logical level because the two differ for an
    // active-low input: its level 1 is shown with "low".
    const bool high = (s.input >> l.line.line & 1) != 0;
    if (json) {
        return "{\"name\": " + qm::jsonString(l.line.name) +
               ", \"level\": " + std::to_string(l.level) +
               ", \"line\": " + std::to_string(l.line.line) +
               ", \"input\": " + std::to_string(s.input) + ", \"time\": " + time + "}\n";
    }
    return time + " " + l.line.name + " " + std::to_string(l.level) + " (line " +
           std::to_string(l.line.line) + (high ? " high" : " low") + ") input " +
           qm::hex16(s.input) + "\n";
}

// Takes the watch's events until `came` finds what was awaited in a batch
// (and prints it), the board fails, a signal stops the wait or `timeout`
// runs out; the last three are said as failures of `who` naming `what`.
int awaitEvents(const Board& board, std::optional<std::chrono::milliseconds> timeout,
                const std::string& who, const std::string& what,
                const std::function<bool(const qmusb_event*, int)>& came) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so batches that don't satisfy `came` can't stretch the wait.
    // Without a timeout the maximum is only a filler: no arithmetic is done on it, as that could
    // overflow.
    const Clock::time_point end = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    qmusb_event events[kBatch];
    while (true) {
        auto left = std::chrono::milliseconds(-1);
        if (timeout) {
            // Rounding up makes the wait end only once the deadline has passed: 0.4 ms left counts
            // as 1 ms, where truncation would give 0 and end it early. A timeout of zero ends here
            // before any event is taken.
            left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) {
                break;
            }
        }
        const EventBatch batch = nextEvents(board, events, kBatch, left);
        // A stop is handled before the events, so edges that arrive in the same batch are not
        // reported and the exit status is that of a failure.
        if (batch.wait == Wait::kStopped) {
            sayFailure(who + ": stopped by a signal before " + what + " came", kExitFailed);
            return kExitFailed;
        }
        // Asked before the error is looked at, so a batch that holds both the awaited event and an
        // error still counts as success.
        if (came(events, batch.count)) {
            return kExitDone;
        }
        if (batch.error != 0) {
            return reportFailure(batch.error, "while waiting for " + what);
        }
        // A timed-out batch ends the wait only if the deadline has really passed; otherwise the
        // loop works out the time left and goes on.
        if (batch.wait == Wait::kTimedOut && timeout && Clock::now() >= end) {
            break;
        }
    }
    // Both breaks need a timeout to be set, so *timeout has a value here.
    sayFailure(who + ": waited " + formatDuration(*timeout) + " for " + what + "; it did not come",
               kExitFailed);
    return kExitFailed;
}

// Until one of the named inputs has its logical level: a level found at once,
// or the first poll's edges that bring one.
int waitNamed(const BoardChoice& choice, const std::vector<NamedLevel>& levels,
              std::optional<std::chrono::milliseconds> timeout, bool json) {
    uint16_t mask = 0;
    for (const NamedLevel& l : levels) {
        // Two names on the same line simply share a bit.
        mask |= static_cast<uint16_t>(1u << l.line.line);
    }
    // Gives the entries that hold for an input word; one is enough to end the wait. The pointers
    // lead into `levels`, which must outlive the result.
    const auto met = [&](uint16_t input) {
        std::vector<const NamedLevel*> found;
        for (const NamedLevel& l : levels) {
            if (l.line.level(input) == l.level) {
                found.push_back(&l);
            }
        }
        return found;
    };
    // Taken before the board is opened, so the printed times include the opening.
    const uint64_t start = monotonicNs();
    Board board = openBoard(choice, QMUSB_OPEN_OBSERVE);
    if (!board) {
        return kExitFailed;
    }
    // Both edges are watched because the names may want different levels, and an active-low input
    // reaches its level 1 by falling. It comes before the read so that a change just after the
    // read is still delivered as an event.
    if (const int result = qmusb_watch(board.get(), mask, QMUSB_EDGE_BOTH, 0); result != 0) {
        return reportFailure(result);
    }
    qmusb_state s = {};
    if (const int result = qmusb_read(board.get(), &s); result != 0) {
        return reportFailure(result);
    }
    // With several names already at their level, each gets its own line of output.
    if (const auto found = met(s.input); !found.empty()) {
        std::string out;
        for (const NamedLevel* l : found) {
            out += namedLevelLine(*l, s, start, json);
        }
        writeOut(out);
        return kExitDone;
    }
    return awaitEvents(board, timeout, choice.bench + ": board " + std::to_string(board.number()),
                       awaitedNames(levels), [&](const qmusb_event* events, int count) {
                           for (int i = 0; i < count; ++i) {
                               // An event whose input word meets none of the levels is passed
                               // over, such as the edge that takes a line away from the wanted
                               // level.
                               if (met(events[i].input).empty()) {
                                   continue;
                               }
                               // The edges of the poll that brought a level asked for.
                               std::string out;
                               // Events with the same after_ns belong to one poll. The scan starts
                               // at the event that met a level and stops at the next poll, so
                               // later edges are not printed.
                               for (int j = i;
                                    j < count && events[j].after_ns == events[i].after_ns; ++j) {
                                   for (const NamedLevel& l : levels) {
                                       // Waiting for READY=1 or FAULT=0, a poll in which READY
                                       // goes to 1 and FAULT also to 1 prints only READY: an edge
                                       // counts if its own line now has the level asked for.
                                       if (static_cast<int>(events[j].line) == l.line.line &&
                                           l.line.level(events[j].input) == l.level) {
                                           out += namedEventLine(events[j], start, json,
                                                                 l.line.name, l.line.activeLow);
                                       }
                                   }
                               }
                               writeOut(out);
                               return true;
                           }
                           // Nothing in this batch matched, so awaitEvents goes on waiting with
                           // the time that is left.
                           return false;
                       });
}

}  // namespace

// Parses the options and then takes one of two ways: named levels of a bench board go to
// waitNamed, while numbered lines are handled here. Wrong combinations are thrown as UsageError
// before the board is opened, so a mistyped command does not touch it.
int runWait(int argc, char** argv) {
    if (helpAsked(argc, argv, help)) {
        return kExitDone;
    }
    CommonOptions common;
    uint16_t mask = 0;
    std::optional<Condition> edge;
    std::optional<Condition> level;
    std::optional<std::chrono::milliseconds> timeout;
    const auto longOptions = withCommonOptions({{"line", required_argument, nullptr, 'l'},
                                                {"mask", required_argument, nullptr, 'm'},
                                                {"edge", required_argument, nullptr, 'E'},
                                                {"level", required_argument, nullptr, 'L'},
                                                {"timeout", required_argument, nullptr, 't'}});
    auto arguments = parseOptions(argc, argv, "h", longOptions.data(), [&](int c, const char* v) {
        if (commonOption(c, v, &common)) {
            return;
        }
        if (c == 'l') {
            mask |= parseLines(v);
        } else if (c == 'm') {
            const uint16_t word = parseWord(v, "mask");
            // Refused even when --line has named lines, since the OR below would hide an empty
            // mask.
            if (word == 0) {
                throw UsageError("mask 0x0000 waits for no line");
            }
            mask |= word;
        } else if (c == 'E') {
            edge = parseCondition(v, "edge",
                                  {Condition::kRising, Condition::kFalling, Condition::kBoth});
        } else if (c == 'L') {
            level = parseCondition(v, "level", {Condition::kHigh, Condition::kLow});
        } else if (c == 't') {
            timeout = parseDuration(v, "timeout");
        }
    });
    const BoardChoice choice = chooseBoard(&arguments, common.id);
    // Arguments left over once the board is chosen are INPUT=LEVEL words if it came from a bench;
    // in the other form expectArguments allows none.
    if (!choice.bench.empty() && !arguments.empty()) {
        if (mask != 0 || edge || level) {
            throw UsageError(
                "INPUT=LEVEL names the lines and levels: no --line, --mask, --edge "
                "or --level with it");
        }
        std::vector<NamedLevel> levels;
        for (const std::string& argument : arguments) {
            levels.push_back(parseNamedLevel(choice.bench, argument, false, true));
        }
        return waitNamed(choice, levels, timeout, common.json);
    }
    expectArguments(arguments, 0, "");
    // Checked after all options are read, because either of the two may supply the lines and their
    // order is free.
    if (mask == 0) {
        throw UsageError("--line or --mask is required: the lines to wait on");
    }
    if (edge && level) {
        throw UsageError("--edge and --level: give one of them");
    }
    // With neither option the wait is for a high level. `level` is looked at only when no edge was
    // given, so isLevel follows from the edge alone.
    const Condition condition = edge ? *edge : level.value_or(Condition::kHigh);
    const bool isLevel = !edge;
    // A level is reached through the edge that makes it.
    const unsigned edges =
        condition == Condition::kRising || condition == Condition::kHigh   ? QMUSB_EDGE_RISING
        : condition == Condition::kFalling || condition == Condition::kLow ? QMUSB_EDGE_FALLING
                                                                           : QMUSB_EDGE_BOTH;

    const uint64_t start = monotonicNs();
    Board board = openBoard(choice, QMUSB_OPEN_OBSERVE);
    if (!board) {
        return kExitFailed;
    }
    // The watch first, then the level: a line that changes between the two
    // is seen by one or the other.
    if (const int result = qmusb_watch(board.get(), mask, edges, 0); result != 0) {
        return reportFailure(result);
    }
    if (isLevel) {
        qmusb_state s = {};
        if (const int result = qmusb_read(board.get(), &s); result != 0) {
            return reportFailure(result);
        }
        const uint16_t met = (condition == Condition::kHigh ? s.input : ~s.input) & mask;
        if (met != 0) {
            std::string out;
            for (int line = 0; line < 16; ++line) {
                if (met & (1u << line)) {
                    out += levelLine(line, condition, s, start, common.json);
                }
            }
            writeOut(out);
            // A level that is already there ends the command without waiting for events, even with
            // a timeout of zero.
            return kExitDone;
        }
    }

    return awaitEvents(board, timeout, "board " + std::to_string(board.number()),
                       awaited(mask, condition), [&](const qmusb_event* events, int count) {
                           // No further test of line or direction is made here, since the watch
                           // was set up with just the wanted mask and edges. A level is therefore
                           // reported as the edge that brought it, not in the form levelLine
                           // prints.
                           if (count == 0) {
                               return false;
                           }
                           // Every edge of the poll that came first.
                           std::string out;
                           // Events with after_ns 100, 100 and 200 print the first two; the third
                           // belongs to a later poll and is dropped as the command ends.
                           for (int i = 0; i < count && events[i].after_ns == events[0].after_ns;
                                ++i) {
                               out += eventLine(events[i], start, common.json);
                           }
                           writeOut(out);
                           return true;
                       });
}

}  // namespace qmcli
