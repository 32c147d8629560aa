// qmusb list: every board that answers.
#include <cstdio>

#include "QuillmarUsb.h"
#include "arguments.h"
#include "board.h"
#include "board_table.h"
#include "commands.h"
#include "stop_signal.h"
#include "text.h"

namespace qmusb {

namespace {

const char help[] =
    "Usage: qmusb list [--json]\n"
    "Lists the boards that answer, 0 to 7: number, board ID, and the vendor,\n"
    "product and version strings.\n"
    "\n"
    "  --json       a JSON array of objects (board, id, vendor, product, version)\n"
    "  -h, --help   this text\n"
    "\n"
    "Listing probes every board: each one is opened (which enables its outputs at\n"
    "0) and closed again (which clears and disables them), also a board that\n"
    "another program holds. Exit status 1 when no board answers.\n";

}  // namespace

int runList(int argc, char** argv) {
    bool json = false;
    if (helpAsked(argc, argv, help)) {
        return kExitDone;
    }
    const auto arguments = parseJsonOnly(argc, argv, &json);
    expectArguments(arguments, 0, "");

    // The returned count is not used: whether a board is listed depends on opening it in the loop
    // below.
    QuillmarUsb_Find();
    std::vector<BoardDescription> boards;
    // The stop flag is read between boards, so a board being described is finished and closed
    // first.
    for (int n = 0; n < 8 && !stopRequested(); ++n) {
        // Lives for one pass of the loop, so each board is closed again before the next number is
        // tried.
        OpenBoard board(n);
        if (board.isOpen()) {
            boards.push_back(describeBoard(board));
        }
    }
    // A stopped scan prints no list at all, since a partial one would read like the full set of
    // boards.
    if (stopRequested()) {
        return kExitFailed;
    }

    // With --json an empty result still prints "[]" on standard output, so a parser gets a valid
    // array; the message and exit status 1 follow below.
    if (json) {
        std::string out = "[";
        for (size_t i = 0; i < boards.size(); ++i) {
            out += (i == 0 ? "\n  " : ",\n  ") + boardJson(boards[i]);
        }
        writeOut(out + (boards.empty() ? "]\n" : "\n]\n"));
    } else if (!boards.empty()) {
        writeOut(boardTable(boards));
    }
    if (boards.empty()) {
        std::fputs(
            "qmusb: no board answers (boards are served by qmusb-usbd, or qmusb-sim for "
            "virtual ones)\n",
            stderr);
        return kExitFailed;
    }
    return kExitDone;
}

}  // namespace qmusb
