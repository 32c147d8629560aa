// qmusb write BOARD HEX: sets the output word, for as long as qmusb holds
// the board.
#include <cstdio>
#include <optional>

#include "QuillmarUsb.h"
#include "arguments.h"
#include "board.h"
#include "commands.h"
#include "stop_signal.h"
#include "text.h"

namespace qmusb {

namespace {

const char help[] =
    "Usage: qmusb write BOARD HEX [--enable HEX] [--hold DURATION|forever]\n"
    "Writes the output word HEX (1 to 4 hex digits) to BOARD (0 to 7) and prints\n"
    "the output and enable words as the board then reports them.\n"
    "\n"
    "  --enable HEX      write the output-enable word first (default: FFFF, as\n"
    "                    opening the board leaves it)\n"
    "  --hold DURATION   keep the board, and so the outputs, for DURATION (500ms,\n"
    "                    10s, 2m) or 'forever'; Ctrl+C or SIGTERM ends it sooner\n"
    "  -h, --help        this text\n"
    "\n"
    "The library clears and disables a board's outputs when a program closes it:\n"
    "a written word lasts while qmusb holds the board. Without --hold it closes\n"
    "the board at once, and says so. Opening the board enables its outputs at 0\n"
    "before the words are written. Exit status 1 when the board does not answer.\n";

}  // namespace

// The board number and both words are parsed before the board is opened, so a refused one leaves
// its outputs alone. From there the order is enable, output, read back, hold, close; the hold must
// come before the close, which clears the outputs.
int runWrite(int argc, char** argv) {
    if (helpAsked(argc, argv, help)) {
        return kExitDone;
    }
    std::optional<uint16_t> enable;
    std::optional<std::chrono::milliseconds> hold;
    bool forever = false;
    const option longOptions[] = {{"enable", required_argument, nullptr, 'e'},
                                  {"hold", required_argument, nullptr, 'H'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    const auto arguments = parseOptions(argc, argv, "h", longOptions, [&](int c, const char* v) {
        if (c == 'e') {
            enable = parseWord(v, "enable word");
        } else if (c == 'H') {
            // "forever" gets a zero hold, so the hold test below passes while the flag picks the
            // endless branch. Both are set on each --hold, so the last one wins: forever and then
            // 10s holds for 10 seconds.
            forever = std::string(v) == "forever";
            hold = forever ? std::chrono::milliseconds(0) : parseDuration(v, "hold");
        }
    });
    // With one argument given, only HEX is left to name as missing.
    expectArguments(arguments, 2, arguments.empty() ? "BOARD and HEX" : "HEX");
    const int number = parseBoard(arguments[0]);
    const uint16_t output = parseWord(arguments[1], "output word");

    OpenBoard board(number);
    if (!board.isOpen()) {
        reportNoBoard(number);
        return kExitFailed;
    }
    // Enable first: lines that are to stay undriven never see the new word.
    if (enable) {
        QuillmarUsb_WriteOutputEnable(number, *enable);
    }
    QuillmarUsb_WriteOutput(number, output);
    // Read back rather than echoed, so the line has an enable word even when --enable was not
    // given.
    const uint16_t reportedOutput = QuillmarUsb_ReadOutput(number);
    const uint16_t reportedEnable = QuillmarUsb_ReadOutputEnable(number);
    writeOut("board " + std::to_string(number) + ": output " + hexWord(reportedOutput) +
             " enable " + hexWord(reportedEnable) + "\n");

    if (hold) {
        // Goes to stderr, which leaves the word line alone on standard output. The temporary
        // string behind c_str() lives until fprintf returns.
        std::fprintf(stderr, "qmusb: holding board %d %s; Ctrl+C releases it\n", number,
                     forever ? "until a signal" : ("for " + formatDuration(*hold)).c_str());
        if (forever) {
            // Each full hour returns true and starts another; a stop returns false after about one
            // 20 ms step at most. One endless duration could overflow the end time that
            // sleepUnlessStopped adds up.
            while (sleepUnlessStopped(std::chrono::hours(1))) {
            }
        } else {
            // The result is not needed: a full hold and an early stop both go on to close the
            // board and return kExitDone.
            sleepUnlessStopped(*hold);
        }
    }
    board.close();
    std::fprintf(stderr, "qmusb: board %d closed: the library cleared and disabled its outputs%s\n",
                 number, hold ? "" : " (--hold keeps them)");
    return kExitDone;
}

}  // namespace qmusb
