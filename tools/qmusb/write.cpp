// qmusb write BOARD HEX: sets the output word, for as long as qmusb holds
// the board.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "bench_names.h"
#include "board.h"
#include "commands.h"
#include "qm/hex.h"
#include "qm/json.h"
#include "stop_signal.h"
#include "text.h"

namespace qmcli {

namespace {

// Takes a board for driving, sets its outputs from a hex word or from LINE=LEVEL pairs, prints
// what the board then reports, holds it if asked, and lets it go. The claim filled in while
// options are parsed carries the wait, keep, safe and lease settings; it must be complete before
// the board is opened with it, and its safe word and keep time are used again at the end. A hex
// write replaces both words, while named levels are merged into the words found on the board, so
// the two ways differ both in how the board is taken and in how it is released. Results go to
// standard output, progress messages to stderr.
const char help[] =
    "Usage: qmusb write BOARD|--id ID HEX [--enable HEX] [--hold DURATION|forever]\n"
    "       qmusb write BENCH-BOARD LINE=LEVEL... [--hold DURATION|forever]\n"
    "Takes the outputs of BOARD, writes the output word HEX and the output-enable\n"
    "word in one command, and prints both as the board then reports them. On a\n"
    "bench board, LINE=LEVEL sets named outputs to logical levels, enabling them,\n"
    "and leaves the other lines as they are.\n"
    "\n"
    "  --enable HEX      the output-enable word (default FFFF: every line driven)\n"
    "  --hold DURATION   keep the board for DURATION (500ms, 10s, 2m) or 'forever';\n"
    "                    Ctrl+C, SIGTERM or SIGHUP ends it sooner\n"
    "  --wait DURATION   wait that long while another driver holds the board\n"
    "  --keep DURATION   leave the word set that long after qmusb ends (at most\n"
    "                    1440m), then the safe word\n"
    "  --safe OUT[/EN]   the word left when qmusb lets go, dies or goes silent\n"
    "                    (EN defaults to FFFF; a bench board's safe levels)\n"
    "  --lease DURATION  let go after that long without a request (default 5s)\n"
    "  --id ID, --json, --bench FILE, -h, --help   as for every command\n"
    "\n"
    "Taking the board claims it (one driver per board: a held board is exit 1\n"
    "naming its holder) and enables its outputs at 0; letting it go disables them\n"
    "and sets them to 0 (or writes --safe), so a written word lasts while qmusb\n"
    "holds the board. Without --hold it lets go at once, and says so. Exit status\n"
    "1 when the board fails (the message says why).\n";

// How often a hold asks whether the board is still there.
constexpr std::chrono::milliseconds kHoldCheck(100);

// 24 * 60 * 60 * 1000 ms, the upper limit for --keep and --lease; it also fits the 32-bit
// millisecond fields these are cast to.
constexpr std::chrono::milliseconds kDay(86400000);
// Two paces of the library's default 5 ms.
constexpr std::chrono::milliseconds kLeastLease(10);

// OUTPUT or OUTPUT/ENABLE.
void parseSafe(const std::string& text, qmusb_claim* claim) {
    // Without a slash, find gives npos and substr(0, npos) is the whole text: "0004" becomes
    // output 0x0004 with enable 0xFFFF, "0004/000F" sets both words.
    const size_t slash = text.find('/');
    claim->safe_output = parseWord(text.substr(0, slash), "safe output word");
    claim->safe_enable =
        slash == std::string::npos ? 0xFFFF : parseWord(text.substr(slash + 1), "safe enable word");
}

// Both limits are allowed: with a least of 10 ms, 5ms is refused while 10ms and 1440m pass.
// Anything outside throws UsageError, so callers can narrow the result to uint32_t without losing
// bits.
std::chrono::milliseconds parseClaimTime(const char* text, const char* what,
                                         std::chrono::milliseconds least) {
    const std::chrono::milliseconds value = parseDuration(text, what);
    if (value < least || value > kDay) {
        throw UsageError(std::string(what) + " '" + text + "': " + formatDuration(least) +
                         " to 1440m (a day)");
    }
    return value;
}

// The same OUT/EN order that --safe takes, so a word shown in a message reads like the option.
std::string wordPair(uint16_t output, uint16_t enable) {
    return qm::hex16(output) + "/" + qm::hex16(enable);
}

// Named outputs in one command: through qmusb_update_outputs when they are
// enabled already, otherwise with their enable bits added in the same packet.
int setNamed(const Board& board, const std::string& benchBoard,
             const std::vector<NamedLevel>& levels) {
    // Two parallel arrays for the C interface. The pointers refer to the strings inside levels,
    // which must stay unchanged until the last call here that uses names.
    std::vector<const char*> names;
    std::vector<int> values;
    for (const NamedLevel& l : levels) {
        names.push_back(l.line.name.c_str());
        values.push_back(l.level);
    }
    // mask gets the lines named and bits the levels to put on them, in the board's own bit
    // positions, ready to be merged into an output word.
    uint16_t mask = 0;
    uint16_t bits = 0;
    if (const int r = qmusb_bench_output_bits(bench(), benchBoard.c_str(), names.data(),
                                              values.data(), names.size(), &mask, &bits)) {
        return r;
    }
    // The present words are needed both to see which named lines are enabled and to carry the
    // other lines over unchanged.
    qmusb_state now = {};
    if (const int r = qmusb_read(board.get(), &now)) {
        return r;
    }
    // Needs every named line enabled; a single one that isn't sends the whole set through the full
    // write below, so that levels and enable bits change together.
    if ((now.enable & mask) == mask) {
        return qmusb_bench_set(bench(), benchBoard.c_str(), board.get(), names.data(),
                               values.data(), names.size());
    }
    // Clears the named lines, then puts in their new levels. With output 0x0081, enable 0x0081,
    // mask 0x0006 and bits 0x0002, it writes output 0x0083 and enable 0x0087. The casts are there
    // because ~ and | work on int.
    return qmusb_write(board.get(), static_cast<uint16_t>((now.output & ~mask) | bits),
                       static_cast<uint16_t>(now.enable | mask));
}

// ", POWER 1 RESET 0": the named lines as the board reports them.
std::string namedText(const std::vector<NamedLevel>& levels, const qmusb_state& state) {
    // An empty out marks the first name, which gets the comma that joins the list to the text
    // before it. With no levels the result is empty, so a hex write prints nothing extra.
    std::string out;
    for (const NamedLevel& l : levels) {
        out += (out.empty() ? ", " : " ") + l.line.name + " " +
               std::to_string(l.line.level(state.output));
    }
    return out;
}

// Gives a fragment that starts with a comma, to be placed before the closing brace of the caller's
// object. It is empty without a bench, has just the bench name after a hex write, and adds the
// levels the board reports after a named one.
std::string namedJson(const std::string& benchBoard, const std::vector<NamedLevel>& levels,
                      const qmusb_state& state) {
    if (benchBoard.empty()) {
        return "";
    }
    std::string out = ", \"bench\": " + qm::jsonString(benchBoard);
    if (levels.empty()) {
        return out;
    }
    out += ", \"lines\": {";
    for (size_t i = 0; i < levels.size(); ++i) {
        out += (i == 0 ? "" : ", ") + qm::jsonString(levels[i].line.name) + ": " +
               std::to_string(levels[i].line.level(state.output));
    }
    return out + "}";
}

}  // namespace

// Usage errors come before the board is opened; from then on each failure of a board call returns
// through reportFailure. A hold cut short by a signal still counts as done.
int runWrite(int argc, char** argv) {
    if (helpAsked(argc, argv, help)) {
        return kExitDone;
    }
    CommonOptions common;
    uint16_t enable = 0xFFFF;
    bool enableGiven = false;
    std::optional<std::chrono::milliseconds> hold;
    bool forever = false;
    qmusb_claim claim;
    // Must come before the options are parsed, since they overwrite single fields and the rest
    // keep the library's defaults.
    qmusb_claim_init(&claim);
    bool safeGiven = false;
    const auto longOptions = withCommonOptions({{"enable", required_argument, nullptr, 'e'},
                                                {"hold", required_argument, nullptr, 'H'},
                                                {"wait", required_argument, nullptr, 'W'},
                                                {"keep", required_argument, nullptr, 'K'},
                                                {"safe", required_argument, nullptr, 'S'},
                                                {"lease", required_argument, nullptr, 'L'}});
    auto arguments = parseOptions(argc, argv, "h", longOptions.data(), [&](int c, const char* v) {
        if (commonOption(c, v, &common)) {
            return;
        }
        if (c == 'e') {
            enable = parseWord(v, "enable word");
            enableGiven = true;
        } else if (c == 'H') {
            // Both variables are set each time, so the last --hold wins. For forever, hold gets a
            // 0 that merely marks the option as given; the loop below doesn't use it as a limit.
            forever = std::string(v) == "forever";
            hold = forever ? std::chrono::milliseconds(0) : parseDuration(v, "hold");
        } else if (c == 'W') {
            claim.wait_ms = static_cast<uint32_t>(parseDuration(v, "wait").count());
        } else if (c == 'K') {
            // The least of 1 ms keeps 0 free: further down, keep_ms == 0 is taken to mean that no
            // --keep was given.
            claim.keep_ms = static_cast<uint32_t>(
                parseClaimTime(v, "keep", std::chrono::milliseconds(1)).count());
        } else if (c == 'S') {
            parseSafe(v, &claim);
            safeGiven = true;
        } else if (c == 'L') {
            claim.lease_ms = static_cast<uint32_t>(parseClaimTime(v, "lease", kLeastLease).count());
        }
    });
    // Checked before chooseBoard, while the board is still among the arguments, so that the
    // message can tell whether both are missing or just HEX. With --id the board isn't an
    // argument, and the checks further down apply.
    if (!common.id && arguments.size() < 2) {
        expectArguments(arguments, 2, arguments.empty() ? "BOARD and HEX" : "HEX");
    }
    const BoardChoice choice = chooseBoard(&arguments, common.id, 1);
    // The first argument alone decides. If it has an equals sign on a bench board, all of them are
    // parsed as LINE=LEVEL, so a hex word can't be mixed in; without a bench, such an argument is
    // parsed as a hex word.
    const bool byName =
        !choice.bench.empty() && !arguments.empty() && arguments[0].find('=') != std::string::npos;
    std::vector<NamedLevel> levels;
    uint16_t output = 0;
    if (byName) {
        // Refused rather than ignored: setNamed works out the enable word itself from the one on
        // the board, so a given one would have no effect.
        if (enableGiven) {
            throw UsageError("--enable goes with HEX; named lines are enabled as they are set");
        }
        for (const std::string& argument : arguments) {
            levels.push_back(parseNamedLevel(choice.bench, argument, true, false));
        }
    } else {
        expectArguments(arguments, 1, "HEX");
        output = parseWord(arguments[0], "output word");
    }

    // By name, the other lines stay as they are: the board is taken as it is.
    holdOutputs(true);
    // A --safe on the command line goes before the bench's safe levels. This has to happen before
    // the open, which is handed the claim.
    if (!choice.bench.empty() && !safeGiven) {
        if (const int r = qmusb_bench_safe(bench(), choice.bench.c_str(), &claim.safe_output,
                                           &claim.safe_enable)) {
            return reportFailure(r);
        }
    }
    // Without QMUSB_OPEN_KEEP_OUTPUTS, taking the board would set its outputs to 0, and setNamed
    // would then read zeros for the lines it is meant to preserve.
    Board board = openBoard(
        choice, byName ? QMUSB_OPEN_DRIVE | QMUSB_OPEN_KEEP_OUTPUTS : QMUSB_OPEN_DRIVE, &claim);
    if (!board) {
        return kExitFailed;
    }
    const std::string name = (choice.bench.empty() ? "" : choice.bench + ": ") + "board " +
                             std::to_string(board.number());
    qmusb_state state = {};
    int result =
        byName ? setNamed(board, choice.bench, levels) : qmusb_write(board.get(), output, enable);
    // Read back after a successful write, so the line printed shows what the board reports and not
    // what was asked for; a failed write keeps its own error code.
    if (result == 0) {
        result = qmusb_read(board.get(), &state);
    }
    if (result != 0) {
        return reportFailure(result);
    }
    writeOut(common.json ? "{\"board\": " + std::to_string(board.number()) +
                               ", \"output\": " + std::to_string(state.output) +
                               ", \"enable\": " + std::to_string(state.enable) +
                               namedJson(choice.bench, levels, state) + "}\n"
                         : name + ": output " + qm::hex16(state.output) + " enable " +
                               qm::hex16(state.enable) + namedText(levels, state) + "\n");

    if (hold) {
        // Sent to stderr so that standard output carries just the result line, which a script may
        // parse.
        std::fprintf(stderr, "qmusb: holding %s %s; Ctrl+C lets it go\n", name.c_str(),
                     forever ? "until a signal" : ("for " + formatDuration(*hold)).c_str());
        using Clock = std::chrono::steady_clock;
        // The clock starts after the write and the output, so the time spent opening the board
        // doesn't shorten the hold.
        const Clock::time_point end = Clock::now() + *hold;
        while (forever || Clock::now() < end) {
            // Cuts the last sleep to what is left: --hold 250ms sleeps 100, 100 and about 50 ms.
            // With forever, end has already passed, so left is computed but not used.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
            // A signal leaves the loop instead of returning, so the board is let go through the
            // same steps as when the time runs out.
            if (!sleepUnlessStopped(forever ? kHoldCheck : std::min(kHoldCheck, left))) {
                break;
            }
            if (const int lost = qmusb_read(board.get(), &state); lost != 0) {
                return reportFailure(lost, "while holding its outputs");
            }
        }
    }
    // A board taken as it was is left so by the library: it is let go to the
    // safe word here, as a board taken at 0 is at close.
    if (byName && claim.keep_ms == 0) {
        // Skipped with --keep, where this write would replace the very word the server is to keep.
        if (const int cleared = qmusb_write(board.get(), claim.safe_output, claim.safe_enable);
            cleared != 0) {
            return reportFailure(cleared,
                                 "while letting it go: its server disables the outputs when the "
                                 "connection closes, unless it keeps them");
        }
    }
    // Closed explicitly for its result: the messages below state what became of the outputs, which
    // holds only once the close has succeeded.
    if (const int closed = board.close(); closed != 0) {
        return reportFailure(closed,
                             "while letting it go: its server disables the outputs when the "
                             "connection closes, unless it keeps them");
    }
    const std::string safe = wordPair(claim.safe_output, claim.safe_enable);
    // Tested first, because with --keep the outputs still carry the written word at this point and
    // neither message below would be true yet.
    if (claim.keep_ms != 0) {
        std::fprintf(stderr,
                     "qmusb: %s let go: its server keeps the word for %s, then writes the safe "
                     "word %s\n",
                     name.c_str(), formatDuration(std::chrono::milliseconds(claim.keep_ms)).c_str(),
                     safe.c_str());
    } else if (claim.safe_output == 0 && claim.safe_enable == 0) {
        // The hint about --hold appears only when it wasn't given, as the word just written is
        // then already gone.
        std::fprintf(stderr, "qmusb: %s let go: outputs disabled and set to 0%s\n", name.c_str(),
                     hold ? "" : " (--hold keeps them)");
    } else {
        std::fprintf(stderr, "qmusb: %s let go: outputs at the safe word %s%s\n", name.c_str(),
                     safe.c_str(), hold ? "" : " (--hold keeps the word, --keep too)");
    }
    return kExitDone;
}

}  // namespace qmcli
