// qmusb selftest BOARD: a short session through the library, each call
// printed with what it returned.
#include <cstdio>
#include <optional>
#include <string>

#include "arguments.h"
#include "board.h"
#include "commands.h"
#include "qm/hex.h"
#include "quillmarusb_library.h"
#include "stop_signal.h"
#include "text.h"

namespace qmcli {

namespace {

// Runs one fixed session on a single board through the loaded QuillmarUsb calls and turns the
// words read back into the exit status. The board is settled first as a number, since those calls
// take nothing else; then come the library load, Find, Open, the output words, an interrupt wait,
// the strings and Close. libqmusb serves only at the edges: before the session to turn an ID or
// bench name into a number, and after Close to explain output words that came back wrong. A stop
// request skips the steps still left but not Close.
const char help[] =
    "Usage: qmusb selftest BOARD|--id ID\n"
    "Runs a short session through QuillmarUsb on BOARD (0 to 7) and prints every\n"
    "call with its result: Find, Open, ReadInfo, the output words 0001, 00FF,\n"
    "A5A5 and 0000 each written and read back with the inputs, an interrupt wait\n"
    "on line 2 with output 0004, the three strings, Close.\n"
    "\n"
    "  --id ID      the board with this board ID (0 to 255, or 0x hex)\n"
    "  -h, --help   this text\n"
    "\n"
    "It writes to the outputs: whatever is wired to them switches. Find probes\n"
    "every board, which sets to 0 the outputs of a board another program holds.\n"
    "On a loopback jig (each output wired to the input of the same number, as\n"
    "qmusb-sim does by default) the inputs follow the outputs. Exit status 0 when\n"
    "the board reports every word as written, 1 when not or when it does not\n"
    "answer; Ctrl+C stops the session and closes the board.\n";

void say(const std::string& line) {
    writeOut(line + "\n");
}

// The getter comes in as a pointer of GetVendor's type, so one helper serves all three string
// calls. The buffer starts zeroed, so a call that writes nothing prints as "".
std::string quoted(decltype(&QuillmarUsb_GetVendor) get, int board) {
    char text[64] = {};
    get(board, text);
    return "\"" + printable(fromLatin1(text)) + "\"";
}

// QuillmarUsb's calls tell no reason: libqmusb, asked the same board,
// names it (a refused connection, a board gone); when it reads the board
// fine, the board itself did not answer as a board.
int explainWrongOutputs(const BoardChoice& choice) {
    Board board;
    int result = tryOpenBoard(choice, QMUSB_OPEN_OBSERVE, &board);
    qmusb_state state = {};
    // Reads only after a successful open, so result keeps the first failure for the report below.
    if (result == 0) {
        result = qmusb_read(board.get(), &state);
    }
    if (result != 0) {
        return reportFailure(result, "(QuillmarUsb's calls got no answers)");
    }
    std::fprintf(stderr,
                 "qmusb: board %d answers libqmusb but not QuillmarUsb's session as a board "
                 "would (see qmusb info %d)\n",
                 board.number(), board.number());
    // A good read here does not undo the mismatch that led to this call, so the selftest still
    // fails.
    return kExitFailed;
}

}  // namespace

int runSelftest(int argc, char** argv) {
    if (helpAsked(argc, argv, help)) {
        return kExitDone;
    }
    std::optional<unsigned> id;
    const option longOptions[] = {{"id", required_argument, nullptr, 'I'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    auto arguments = parseOptions(argc, argv, "h", longOptions, [&](int c, const char* v) {
        if (c == 'I') {
            id = parseId(v, id);
        }
    });
    const BoardChoice choice = chooseBoard(&arguments, id, 0, kHighestLibraryBoard);
    expectArguments(arguments, 0, "");
    // The 0 only holds the place when the board was chosen by ID or bench name; the lookup below
    // replaces it.
    int board = choice.number.value_or(0);
    if (choice.id || !choice.bench.empty()) {
        // QuillmarUsb has no open by ID or by bench name: libqmusb finds the
        // number, observing.
        const Board found = openBoard(choice, QMUSB_OPEN_OBSERVE);
        if (!found) {
            return kExitFailed;
        }
        board = found.number();
        // A board found by ID or bench name can have a number above the library's range, so the
        // limit is checked on the number found.
        if (board > kHighestLibraryBoard) {
            std::fprintf(stderr, "qmusb: board %d: QuillmarUsb reaches boards 0 to %d only\n",
                         board, kHighestLibraryBoard);
            return kExitFailed;
        }
    }
    QuillmarUsbLibrary q;
    std::string error;
    if (!loadQuillmarUsb(&q, &error)) {
        std::fprintf(stderr, "qmusb: %s\n", error.c_str());
        return kExitFailed;
    }
    const std::string b = std::to_string(board);

    holdOutputs(true);
    say("Find() -> " + std::to_string(q.Find()) + " board(s)");
    if (q.Open(board) != 1) {
        say("Open(" + b + ") -> 0");
        std::fprintf(stderr, "qmusb: board %d: QuillmarUsb_Open found no board in %s\n", board,
                     deviceDirectory().c_str());
        return kExitFailed;
    }
    say("Open(" + b + ") -> 1 (outputs enabled and cleared)");
    say("ReadInfo(" + b + ") -> board ID " + qm::hex8(q.ReadInfo(board)));

    // Both flags start true and one mismatch clears them for good: reading 00FE after writing 00FF
    // leaves outputsRight false even if A5A5 and 0000 then match.
    bool outputsRight = true;
    bool inputsFollow = true;
    for (uint16_t word : {0x0001, 0x00FF, 0xA5A5, 0x0000}) {
        // Checked between words only, so a word once written is also read back and printed.
        if (stopRequested()) {
            break;
        }
        q.WriteOutput(board, word);
        const uint16_t output = q.ReadOutput(board);
        const uint16_t input = q.ReadInput(board);
        say("WriteOutput(" + b + ", " + qm::hex16(word) + "); ReadOutput -> " + qm::hex16(output) +
            ", ReadInput -> " + qm::hex16(input) + (output == word ? "" : "  (output differs)"));
        outputsRight = outputsRight && output == word;
        // Inputs that differ change only the closing message, not the exit status, because a board
        // without a loopback jig is no failure.
        inputsFollow = inputsFollow && input == word;
    }

    if (!stopRequested()) {
        q.WriteOutput(board, 0x0004);
        q.WriteIntrMask(board, 0x0004);
        q.WriteIntrEnable(board, 1);
        q.ClearIntrStatus(board);
        const uint16_t status = q.WaitForIntr(board, 1000);
        q.WriteIntrEnable(board, 0);
        // A time-out, 0xFFFF, is printed but does not count in the result.
        say("WaitForIntr(" + b + ", 1000) with mask 0x0004 and output 0x0004 -> " +
            qm::hex16(status) + (status == 0xFFFF ? " (time-out)" : ""));
    }
    if (!stopRequested()) {
        say("GetVendor(" + b + ") -> " + quoted(q.GetVendor, board));
        say("GetDevice(" + b + ") -> " + quoted(q.GetDevice, board));
        say("GetVersion(" + b + ") -> " + quoted(q.GetVersion, board));
    }
    // No path returns between the successful Open and this line, so a stopped session closes the
    // board too.
    say("Close(" + b + ") -> " + std::to_string(q.Close(board)));

    // Tested before the verdict: a stop before the first word leaves both flags true with nothing
    // compared, which would otherwise read as success.
    if (stopRequested()) {
        std::fputs("qmusb: selftest stopped; the board is closed\n", stderr);
        return kExitFailed;
    }
    if (!outputsRight) {
        say("outputs: the board reports words other than written");
        // Has to follow Close, as it opens the same board again through libqmusb.
        return explainWrongOutputs(choice);
    }
    say(std::string("outputs: every word read back as written") +
        (inputsFollow ? "; inputs followed the outputs (loopback)"
                      : "; inputs did not follow the outputs (no loopback jig?)"));
    return kExitDone;
}

}  // namespace qmcli
