// qmusb watch BOARD: a line per change of the input word.
#include <chrono>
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
    "Usage: qmusb watch BOARD [--mask HEX] [--count N] [--duration DURATION]\n"
    "Prints the input word of BOARD (0 to 7), then a line per change: the time in\n"
    "seconds since the first read, the word, and the lines that rose and fell:\n"
    "  0.000000 input 0x0000\n"
    "  0.834120 input 0x0005 rose 0 2\n"
    "\n"
    "  --mask HEX            only changes of these lines count (default FFFF)\n"
    "  --count N             end after N changes\n"
    "  --duration DURATION   end after DURATION (500ms, 10s, 2m)\n"
    "  -h, --help            this text\n"
    "\n"
    "Paced by the library's reads: each takes a request and a 5 ms pause, about\n"
    "190 reads a second, so a pulse shorter than a read can go unseen. Runs until\n"
    "Ctrl+C (or SIGTERM) without --count or --duration; every end closes the\n"
    "board. Opening the board enables its outputs at 0; closing it clears and\n"
    "disables them. Exit status 1 when the board does not answer, or when\n"
    "--duration ends it before --count changes came.\n";

}  // namespace

// Options and arguments are checked before the board is opened, so a refused one leaves its
// outputs alone. After that the loop compares each read with the last word kept and prints when a
// line under the mask differs. It has no sleep of its own: the library's read sets the pace.
int runWatch(int argc, char** argv) {
    if (helpAsked(argc, argv, help)) {
        return kExitDone;
    }
    uint16_t mask = 0xFFFF;
    std::optional<unsigned long> count;
    std::optional<std::chrono::milliseconds> duration;
    const option longOptions[] = {{"mask", required_argument, nullptr, 'm'},
                                  {"count", required_argument, nullptr, 'c'},
                                  {"duration", required_argument, nullptr, 'd'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    const auto arguments = parseOptions(argc, argv, "h", longOptions, [&](int c, const char* v) {
        if (c == 'm') {
            mask = parseWord(v, "mask");
        } else if (c == 'c') {
            count = parseCount(v, "count");
        } else if (c == 'd') {
            duration = parseDuration(v, "duration");
        }
    });
    expectArguments(arguments, 1, "BOARD");
    const int number = parseBoard(arguments[0]);
    if (mask == 0) {
        throw UsageError("mask 0x0000 watches no line");
    }

    OpenBoard board(number);
    if (!board.isOpen()) {
        reportNoBoard(number);
        return kExitFailed;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    uint16_t last = QuillmarUsb_ReadInput(number);
    // This first line shows the whole word, mask or not, and is no change: --count starts after
    // it.
    bool ok = writeOut(seconds(std::chrono::microseconds(0)) + " input " + hexWord(last) + "\n");
    unsigned long changes = 0;
    unsigned quiet = 0;  // reads since the last change
    while (ok && !stopRequested() && (!count || changes < *count)) {
        // Stamped with the moment the read's request went out.
        const Clock::time_point at = Clock::now();
        // Tested before the read, so no change line carries a time at or past the limit.
        if (duration && at - start >= *duration) {
            break;
        }
        const uint16_t input = QuillmarUsb_ReadInput(number);
        // With last 0x0001, input 0x0004 and the full mask, changed is 0x0005; the tests below
        // split it into rose 2 and fell 0.
        const uint16_t changed = (input ^ last) & mask;
        // On this path last stays as it was. Only lines outside the mask can differ from it, and
        // the mask hides those on later reads too.
        if (changed == 0) {
            // About every quarter second: does anyone still read us?
            ok = ++quiet % 50 != 0 || !outputGone();
            continue;
        }
        // A printed line tests the output itself through writeOut, so the count to the next
        // outputGone check starts over.
        quiet = 0;
        std::string line =
            seconds(std::chrono::duration_cast<std::chrono::microseconds>(at - start)) + " input " +
            hexWord(input);
        if (const uint16_t rose = changed & input) {
            line += " rose " + lineList(rose);
        }
        if (const uint16_t fell = changed & last) {
            line += " fell " + lineList(fell);
        }
        ok = writeOut(line + "\n");
        last = input;
        ++changes;
    }
    board.close();
    // Too few changes are a failure only when the duration ran out: Ctrl+C, SIGTERM or a lost
    // reader still end with kExitDone. With --count 3 and --duration 1s, two changes in that
    // second give kExitFailed.
    return count && changes < *count && !stopRequested() && ok ? kExitFailed : kExitDone;
}

}  // namespace qmusb
