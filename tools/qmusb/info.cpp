// qmusb info BOARD: what one board tells about itself.
#include "arguments.h"
#include "board.h"
#include "board_table.h"
#include "commands.h"
#include "text.h"

namespace qmcli {

namespace {

const char help[] =
    "Usage: qmusb info BOARD|--id ID [--json]\n"
    "Shows the board ID, the vendor and product strings and the language IDs of\n"
    "the language list of BOARD, or of the board that answers with ID.\n"
    "\n"
    "  --id ID      the board with this board ID (0 to 255, or 0x hex)\n"
    "  --json       a JSON object (board, id, vendor, product, languages)\n"
    "  -h, --help   this text\n"
    "\n"
    "It only observes: nothing it sends changes the board, whose outputs stay as\n"
    "another program drives them. Exit status 1 when the board cannot be asked\n"
    "(the message says why).\n";

}  // namespace

int runInfo(int argc, char** argv) {
    if (helpAsked(argc, argv, help)) {
        return kExitDone;
    }
    CommonOptions common;
    const auto longOptions = withCommonOptions({});
    auto arguments = parseOptions(argc, argv, "h", longOptions.data(),
                                  [&](int c, const char* v) { commonOption(c, v, &common); });
    const BoardChoice choice = chooseBoard(&arguments, common.id);
    expectArguments(arguments, 0, "");

    const Board board = openBoard(choice, QMUSB_OPEN_OBSERVE);
    if (!board) {
        return kExitFailed;
    }
    BoardDescription d;
    if (const int result = describeBoard(board, &d); result != 0) {
        return reportFailure(result);
    }
    writeOut(common.json ? boardJson(d) + "\n" : boardFields(d));
    return kExitDone;
}

}  // namespace qmcli
