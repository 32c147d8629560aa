// qmusb selftest BOARD: a short session through the library, each call
// printed with what it returned.
#include <cstdio>
#include <string>

#include "QuillmarUsb.h"
#include "arguments.h"
#include "board.h"
#include "commands.h"
#include "stop_signal.h"
#include "text.h"

namespace qmusb {

namespace {

const char help[] =
    "Usage: qmusb selftest BOARD\n"
    "Runs a short session through the library on BOARD (0 to 7) and prints every\n"
    "call with its result: Find, Open, ReadInfo, the output words 0001, 00FF,\n"
    "A5A5 and 0000 each written and read back with the inputs, an interrupt wait\n"
    "on line 2 with output 0004, the three strings, Close.\n"
    "\n"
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

// The buffer starts zeroed, so a call that writes nothing leaves an empty text.
std::string quoted(void(QMUSB_STDCALL* get)(int, char*), int board) {
    char text[64] = {};
    get(board, text);
    return "\"" + printable(text) + "\"";
}

}  // namespace

int runSelftest(int argc, char** argv) {
    if (helpAsked(argc, argv, help)) {
        return kExitDone;
    }
    const option longOptions[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    const auto arguments = parseOptions(argc, argv, "h", longOptions, [](int, const char*) {});
    expectArguments(arguments, 1, "BOARD");
    const int board = parseBoard(arguments[0]);
    const std::string b = std::to_string(board);

    say("Find() -> " + std::to_string(QuillmarUsb_Find()) + " board(s)");
    // Opened directly and not through OpenBoard, so no destructor closes the board. Every path
    // after a successful open has to reach the Close call below, which is why a stop request skips
    // steps instead of returning.
    if (QuillmarUsb_Open(board) != 1) {
        say("Open(" + b + ") -> 0");
        reportNoBoard(board);
        return kExitFailed;
    }
    say("Open(" + b + ") -> 1 (outputs enabled and cleared)");
    say("ReadInfo(" + b + ") -> board ID " + hexByte(QuillmarUsb_ReadInfo(board)));

    // Both start true and stay false after the first mismatch. Only outputsRight decides the exit
    // status; inputsFollow just picks the wording, since a board without a loopback jig is no
    // failure.
    bool outputsRight = true;
    bool inputsFollow = true;
    // The last word is 0x0000, so a full pass leaves all outputs off before the interrupt step.
    for (uint16_t word : {0x0001, 0x00FF, 0xA5A5, 0x0000}) {
        if (stopRequested()) {
            break;
        }
        QuillmarUsb_WriteOutput(board, word);
        const uint16_t output = QuillmarUsb_ReadOutput(board);
        const uint16_t input = QuillmarUsb_ReadInput(board);
        say("WriteOutput(" + b + ", " + hexWord(word) + "); ReadOutput -> " + hexWord(output) +
            ", ReadInput -> " + hexWord(input) + (output == word ? "" : "  (output differs)"));
        // Reading back 0x00FE after writing 0x00FF, for example, makes the whole run end with
        // status 1, even if later words match.
        outputsRight = outputsRight && output == word;
        inputsFollow = inputsFollow && input == word;
    }

    if (!stopRequested()) {
        QuillmarUsb_WriteOutput(board, 0x0004);
        QuillmarUsb_WriteIntrMask(board, 0x0004);
        QuillmarUsb_WriteIntrEnable(board, 1);
        QuillmarUsb_ClearIntrStatus(board);
        const uint16_t status = QuillmarUsb_WaitForIntr(board, 1000);
        // Switched off right after the wait, whatever it returned. A time-out, seen as 0xFFFF, is
        // printed but does not affect the exit status.
        QuillmarUsb_WriteIntrEnable(board, 0);
        say("WaitForIntr(" + b + ", 1000) with mask 0x0004 and output 0x0004 -> " +
            hexWord(status) + (status == 0xFFFF ? " (time-out)" : ""));
    }
    if (!stopRequested()) {
        say("GetVendor(" + b + ") -> " + quoted(QuillmarUsb_GetVendor, board));
        say("GetDevice(" + b + ") -> " + quoted(QuillmarUsb_GetDevice, board));
        say("GetVersion(" + b + ") -> " + quoted(QuillmarUsb_GetVersion, board));
    }
    // Also runs after a stop request, which is what lets the message below say that the board is
    // closed.
    say("Close(" + b + ") -> " + std::to_string(QuillmarUsb_Close(board)));

    // After a stop some words may not have been tried, so no verdict is given and the status is 1,
    // even when every word so far was right.
    if (stopRequested()) {
        std::fputs("qmusb: selftest stopped; the board is closed\n", stderr);
        return kExitFailed;
    }
    say(std::string(outputsRight ? "outputs: every word read back as written"
                                 : "outputs: the board reports words other than written") +
        (inputsFollow ? "; inputs followed the outputs (loopback)"
                      : "; inputs did not follow the outputs (no loopback jig?)"));
    return outputsRight ? kExitDone : kExitFailed;
}

}  // namespace qmusb
