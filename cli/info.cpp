// qmusb info BOARD: what one board tells about itself.
#include <cstdio>

#include "arguments.h"
#include "board.h"
#include "board_table.h"
#include "commands.h"
#include "text.h"

namespace qmusb {

namespace {

const char help[] =
    "Usage: qmusb info BOARD [--json]\n"
    "Shows the board ID and the vendor, product and version strings of BOARD\n"
    "(0 to 7).\n"
    "\n"
    "  --json       a JSON object (board, id, vendor, product, version)\n"
    "  -h, --help   this text\n"
    "\n"
    "Opening the board enables its outputs at 0; closing it clears and disables\n"
    "them. Exit status 1 when the board does not answer.\n";

}  // namespace

int runInfo(int argc, char** argv) {
    bool json = false;
    if (helpAsked(argc, argv, help)) {
        return kExitDone;
    }
    const auto arguments = parseJsonOnly(argc, argv, &json);
    // Throws unless there is exactly one argument, so arguments[0] exists below. Both checks run
    // before the board is opened, so a bad argument leaves its outputs alone.
    expectArguments(arguments, 1, "BOARD");
    const int number = parseBoard(arguments[0]);

    OpenBoard board(number);
    if (!board.isOpen()) {
        reportNoBoard(number);
        return kExitFailed;
    }
    // The strings are copied into d while the board is open. It can then be closed before anything
    // is printed, and a slow reader of standard output does not keep the outputs enabled.
    const BoardDescription d = describeBoard(board);
    board.close();
    if (json) {
        writeOut(boardJson(d) + "\n");
    } else {
        // The three strings are the board's own 8-bit text, hence printable around each; the JSON
        // branch hands the description over unchanged.
        writeOut("board    " + std::to_string(d.board) + "\nid       " + hexByte(d.id) +
                 "\nvendor   " + printable(d.vendor) + "\nproduct  " + printable(d.product) +
                 "\nversion  " + printable(d.version) + "\n");
    }
    return kExitDone;
}

}  // namespace qmusb
