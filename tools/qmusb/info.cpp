// qmusb info BOARD: what one board tells about itself.
#include <string>

#include "arguments.h"
#include "bench_names.h"
#include "board.h"
#include "board_table.h"
#include "commands.h"
#include "qm/json.h"
#include "text.h"

namespace qmcli {

namespace {

const char help[] =
    "Usage: qmusb info BOARD|--id ID [--json]\n"
    "Shows the board ID, the vendor and product strings and the language IDs of\n"
    "the language list of BOARD, or of the board that answers with ID; for a\n"
    "board of the bench file also its named lines, one a line: 'line RESET\n"
    "output 1 active-low'.\n"
    "\n"
    "  --id ID      the board with this board ID (0 to 255, or 0x hex)\n"
    "  --json       a JSON object (board, id, vendor, product, languages; bench\n"
    "               and lines for a bench board)\n"
    "  -h, --help   this text\n"
    "\n"
    "It only observes: nothing it sends changes the board, whose outputs stay as\n"
    "another program drives them. Exit status 1 when the board cannot be asked\n"
    "(the message says why).\n";

// Gives an empty string for a board without named lines, so nothing is added to the fields.
std::string namedText(const std::string& board) {
    std::string out;
    for (const NamedLine& l : benchLines(board)) {
        out += "line " + l.name + (l.output ? " output " : " input ") + std::to_string(l.line) +
               (l.activeLow ? " active-low" : "") + "\n";
    }
    return out;
}

// The bench's name of the board is boardJson's.
std::string namedJson(const std::string& board) {
    // Starts with a comma, since it continues an object that already has members. A board without
    // named lines still gets an empty array.
    std::string out = ", \"lines\": [";
    bool first = true;
    for (const NamedLine& l : benchLines(board)) {
        out += std::string(first ? "" : ", ") + "{\"name\": " + qm::jsonString(l.name) +
               ", \"port\": \"" + (l.output ? "output" : "input") +
               "\", \"line\": " + std::to_string(l.line) +
               ", \"active_low\": " + (l.activeLow ? "true" : "false") + "}";
        first = false;
    }
    return out + "]";
}

}  // namespace

int runInfo(int argc, char** argv) {
    if (helpAsked(argc, argv, help)) {
        return kExitDone;
    }
    CommonOptions common;
    // Kept in a named variable because parseOptions() is given a pointer into it.
    const auto longOptions = withCommonOptions({});
    auto arguments = parseOptions(argc, argv, "h", longOptions.data(),
                                  [&](int c, const char* v) { commonOption(c, v, &common); });
    // The choice is made first and gets the arguments by pointer; whatever is then left over is an
    // error.
    const BoardChoice choice = chooseBoard(&arguments, common.id);
    expectArguments(arguments, 0, "");

    // Opened only to observe, and let go by the destructor on each way out below.
    const Board board = openBoard(choice, QMUSB_OPEN_OBSERVE);
    // openBoard() has already printed the reason, so a second message here would repeat it.
    if (!board) {
        return kExitFailed;
    }
    BoardDescription d;
    if (const int result = describeBoard(board, &d); result != 0) {
        return reportFailure(result);
    }
    std::string out = common.json ? boardJson(d) : boardFields(d);
    // Named lines are shown only when the board was chosen by its bench name; a board chosen by
    // number or ID still gets its bench name from the description.
    if (!choice.bench.empty()) {
        // The last character of the JSON is its closing brace: it is cut off, the lines are put in
        // and the brace is set again, so "{A}" becomes "{A, "lines": [...]}".
        out = common.json ? out.substr(0, out.size() - 1) + namedJson(choice.bench) + "}"
                          : out + namedText(choice.bench);
    }
    // The text form already ends in a newline; the JSON form does not.
    writeOut(common.json ? out + "\n" : out);
    return kExitDone;
}

}  // namespace qmcli
