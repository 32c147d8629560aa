// qmusb write BOARD HEX: sets the output word, for as long as qmusb holds
// the board.
#include <cstdio>
#include <optional>

#include "arguments.h"
#include "board.h"
#include "commands.h"
#include "qm/hex.h"
#include "stop_signal.h"
#include "text.h"

namespace qmcli {

namespace {

const char help[] =
    "Usage: qmusb write BOARD|--id ID HEX [--enable HEX] [--hold DURATION|forever]\n"
    "                   [--json]\n"
    "Takes the outputs of BOARD, writes the output word HEX (1 to 4 hex\n"
    "digits) and the output-enable word in one command, and prints both words as\n"
    "the board then reports them.\n"
    "\n"
    "  --enable HEX      the output-enable word (default FFFF: every line driven)\n"
    "  --hold DURATION   keep the board, and so the outputs, for DURATION (500ms,\n"
    "                    10s, 2m) or 'forever'; Ctrl+C, SIGTERM or SIGHUP ends it\n"
    "                    sooner, and a board lost meanwhile is reported\n"
    "  --id ID           the board with this board ID (0 to 255, or 0x hex)\n"
    "  --json            the words as a JSON object (board, output, enable)\n"
    "  -h, --help        this text\n"
    "\n"
    "Taking the board enables its outputs at 0; letting it go disables them and\n"
    "sets them to 0, so a written word lasts while qmusb holds the board. Without\n"
    "--hold it lets go at once, and says so. Exit status 1 when the board fails\n"
    "(the message says why).\n";

// How often a hold asks whether the board is still there.
constexpr std::chrono::milliseconds kHoldCheck(100);

}  // namespace

int runWrite(int argc, char** argv) {
    if (helpAsked(argc, argv, help)) {
        return kExitDone;
    }
    CommonOptions common;
    uint16_t enable = 0xFFFF;
    std::optional<std::chrono::milliseconds> hold;
    bool forever = false;
    const auto longOptions = withCommonOptions(
        {{"enable", required_argument, nullptr, 'e'}, {"hold", required_argument, nullptr, 'H'}});
    auto arguments = parseOptions(argc, argv, "h", longOptions.data(), [&](int c, const char* v) {
        if (commonOption(c, v, &common)) {
            return;
        }
        if (c == 'e') {
            enable = parseWord(v, "enable word");
        } else if (c == 'H') {
            forever = std::string(v) == "forever";
            hold = forever ? std::chrono::milliseconds(0) : parseDuration(v, "hold");
        }
    });
    if (!common.id && arguments.size() < 2) {
        expectArguments(arguments, 2, arguments.empty() ? "BOARD and HEX" : "HEX");
    }
    const BoardChoice choice = chooseBoard(&arguments, common.id, 1);
    expectArguments(arguments, 1, "HEX");
    const uint16_t output = parseWord(arguments[0], "output word");

    holdOutputs(true);
    Board board = openBoard(choice, QMUSB_OPEN_DRIVE);
    if (!board) {
        return kExitFailed;
    }
    const std::string name = "board " + std::to_string(board.number());
    qmusb_state state = {};
    int result = qmusb_write(board.get(), output, enable);
    if (result == 0) {
        result = qmusb_read(board.get(), &state);
    }
    if (result != 0) {
        return reportFailure(result);
    }
    writeOut(common.json ? "{\"board\": " + std::to_string(board.number()) +
                               ", \"output\": " + std::to_string(state.output) +
                               ", \"enable\": " + std::to_string(state.enable) + "}\n"
                         : name + ": output " + qm::hex16(state.output) + " enable " +
                               qm::hex16(state.enable) + "\n");

    if (hold) {
        std::fprintf(stderr, "qmusb: holding %s %s; Ctrl+C lets it go\n", name.c_str(),
                     forever ? "until a signal" : ("for " + formatDuration(*hold)).c_str());
        using Clock = std::chrono::steady_clock;
        const Clock::time_point end = Clock::now() + *hold;
        while (forever || Clock::now() < end) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
            if (!sleepUnlessStopped(forever ? kHoldCheck : std::min(kHoldCheck, left))) {
                break;
            }
            if (const int lost = qmusb_read(board.get(), &state); lost != 0) {
                return reportFailure(lost, "while holding its outputs");
            }
        }
    }
    if (const int closed = board.close(); closed != 0) {
        return reportFailure(closed,
                             "while letting it go: its server disables the outputs when the "
                             "connection closes, unless it keeps them");
    }
    std::fprintf(stderr, "qmusb: %s let go: outputs disabled and set to 0%s\n", name.c_str(),
                 hold ? "" : " (--hold keeps them)");
    return kExitDone;
}

}  // namespace qmcli
