// qmusb read BOARD: the port words as the board reports them.
#include <cstdio>
#include <vector>

#include "QuillmarUsb.h"
#include "arguments.h"
#include "board.h"
#include "commands.h"
#include "text.h"

namespace qmusb {

namespace {

const char help[] =
    "Usage: qmusb read BOARD [--input] [--output] [--enable] [--all] [--json]\n"
    "Prints words of BOARD (0 to 7) in hex, as the board reports them: the input\n"
    "word by default. One word prints alone (0x00FF); several print one a line\n"
    "with their names.\n"
    "\n"
    "  --input      the input word\n"
    "  --output     the output word\n"
    "  --enable     the output-enable word\n"
    "  --all        all three\n"
    "  --json       a JSON object of the words as numbers\n"
    "  -h, --help   this text\n"
    "\n"
    "Opening the board enables its outputs at 0, so the output and enable words\n"
    "show 0x0000 and 0xFFFF unless another program writes them meanwhile; closing\n"
    "it clears and disables them. Exit status 1 when the board does not answer.\n";

// One port word that can be asked for: its label in the output, the library call that reads it,
// and whether the options chose it.
struct Word {
    const char* name;
    // The calling convention is part of the pointer type and has to match the library's functions.
    unsigned short(QMUSB_STDCALL* read)(int);
    bool wanted;
};

}  // namespace

int runRead(int argc, char** argv) {
    if (helpAsked(argc, argv, help)) {
        return kExitDone;
    }
    // The order of the rows is the order of printing, whatever order the options come in. The
    // option handler addresses the rows by index, so the two must change together.
    Word words[] = {{"input", QuillmarUsb_ReadInput, false},
                    {"output", QuillmarUsb_ReadOutput, false},
                    {"enable", QuillmarUsb_ReadOutputEnable, false}};
    bool json = false;
    const option longOptions[] = {{"input", no_argument, nullptr, 'i'},
                                  {"output", no_argument, nullptr, 'o'},
                                  {"enable", no_argument, nullptr, 'e'},
                                  {"all", no_argument, nullptr, 'a'},
                                  {"json", no_argument, nullptr, 'j'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    const auto arguments = parseOptions(argc, argv, "h", longOptions, [&](int c, const char*) {
        // Flags are only ever switched on, so options add up: --input --enable selects two words,
        // and --input --all selects three.
        words[0].wanted = words[0].wanted || c == 'i' || c == 'a';
        words[1].wanted = words[1].wanted || c == 'o' || c == 'a';
        words[2].wanted = words[2].wanted || c == 'e' || c == 'a';
        json = json || c == 'j';
    });
    expectArguments(arguments, 1, "BOARD");
    const int number = parseBoard(arguments[0]);
    int wanted = 0;
    for (const Word& w : words) {
        wanted += w.wanted ? 1 : 0;
    }
    // With no word chosen the input word is read. The count is set to 1 as well, because it picks
    // the output form further down.
    if (wanted == 0) {
        words[0].wanted = true;
        wanted = 1;
    }

    OpenBoard board(number);
    if (!board.isOpen()) {
        reportNoBoard(number);
        return kExitFailed;
    }
    // Values are collected first and printed after the close. They have to be read while the board
    // is open, since closing clears the outputs and disables them.
    std::vector<std::pair<const char*, uint16_t>> values;
    for (const Word& w : words) {
        if (w.wanted) {
            values.emplace_back(w.name, w.read(number));
        }
    }
    board.close();

    std::string out;
    // An empty `out` marks the first pair, which opens the brace; at least one word is always
    // chosen, so the brace is never missing. Input 0x00FF and output 0 give {"input": 255,
    // "output": 0}.
    if (json) {
        for (const auto& [name, value] : values) {
            out +=
                (out.empty() ? "{\"" : ", \"") + std::string(name) + "\": " + std::to_string(value);
        }
        out += "}\n";
    } else if (wanted == 1) {
        // A count of 1 means that values holds exactly one entry.
        out = hexWord(values[0].second) + "\n";
    } else {
        for (const auto& [name, value] : values) {
            out += std::string(name) + " " + hexWord(value) + "\n";
        }
    }
    writeOut(out);
    return kExitDone;
}

}  // namespace qmusb
