// qmusb read BOARD: the port words of one status packet.
#include <vector>

#include "arguments.h"
#include "bench_names.h"
#include "board.h"
#include "commands.h"
#include "qm/hex.h"
#include "qm/json.h"
#include "text.h"

namespace qmcli {

namespace {

const char help[] =
    "Usage: qmusb read BOARD|--id ID [--input] [--output] [--enable] [--all]\n"
    "                  [--json] [--bench FILE] [LINE]...\n"
    "Prints words of BOARD in hex, all from one status packet: the\n"
    "input word by default. One word prints alone (0x00FF); several print one a\n"
    "line with their names. A board of the bench file also prints its named\n"
    "lines (the LINEs given, or all), each with its logical level, after the\n"
    "words: 'RESET 1' for an active-low RESET whose wire is low ('(not enabled)'\n"
    "after an output that drives nothing).\n"
    "\n"
    "  --input      the input word\n"
    "  --output     the output word, as the board holds it\n"
    "  --enable     the output-enable word, as the board holds it\n"
    "  --all        all three\n"
    "  --id ID      the board with this board ID (0 to 255, or 0x hex)\n"
    "  --json       a JSON object of the words as numbers (and \"lines\", the\n"
    "               named lines' levels)\n"
    "  --bench FILE the bench file (default: $QMUSB_BENCH)\n"
    "  -h, --help   this text\n"
    "\n"
    "It only observes: nothing it sends changes the board, so the output and\n"
    "enable words are what another program drives. Exit status 1 when the board\n"
    "cannot be read (the message says why).\n";

// A port word that can be asked for: the name it prints under, its member in qmusb_state, and
// whether it is wanted.
struct Word {
    const char* name;
    uint16_t qmusb_state::*field;
    bool wanted;
};

}  // namespace

int runRead(int argc, char** argv) {
    if (helpAsked(argc, argv, help)) {
        return kExitDone;
    }
    // The order matters twice: the option handler below uses the indexes 0 to 2, and the words
    // print in this order whatever the order of the options.
    Word words[] = {{"input", &qmusb_state::input, false},
                    {"output", &qmusb_state::output, false},
                    {"enable", &qmusb_state::enable, false}};
    CommonOptions common;
    // The letters only identify the long options to the handler. The short option string is just
    // "h", so -i or -a is not accepted.
    const auto longOptions = withCommonOptions({{"input", no_argument, nullptr, 'i'},
                                                {"output", no_argument, nullptr, 'o'},
                                                {"enable", no_argument, nullptr, 'e'},
                                                {"all", no_argument, nullptr, 'a'}});
    // A flag is only ever switched on, so options add up and repeating one changes nothing:
    // --input --all wants all three words.
    auto arguments = parseOptions(argc, argv, "h", longOptions.data(), [&](int c, const char* v) {
        commonOption(c, v, &common);
        words[0].wanted = words[0].wanted || c == 'i' || c == 'a';
        words[1].wanted = words[1].wanted || c == 'o' || c == 'a';
        words[2].wanted = words[2].wanted || c == 'e' || c == 'a';
    });
    // What remains in arguments after this is taken as names of lines.
    const BoardChoice choice = chooseBoard(&arguments, common.id);
    std::vector<NamedLine> named;
    // Lines have names only in a bench file, so without one no further argument is allowed.
    if (choice.bench.empty()) {
        expectArguments(arguments, 0, "");
    } else if (arguments.empty()) {
        named = benchLines(choice.bench);
    } else {
        // The lines print in the order given here, not in that of the bench file.
        for (const std::string& name : arguments) {
            named.push_back(benchLine(choice.bench, name, false, false));
        }
    }
    int wanted = 0;
    for (const Word& w : words) {
        wanted += w.wanted ? 1 : 0;
    }
    // With no word asked for, the input word is printed, also when lines are named. This also
    // ensures at least one word, on which the JSON below relies.
    if (wanted == 0) {
        words[0].wanted = true;
        wanted = 1;
    }

    // Opened only after all arguments are checked, so a mistake in them never reaches the board.
    Board board = openBoard(choice, QMUSB_OPEN_OBSERVE);
    if (!board) {
        return kExitFailed;
    }
    qmusb_state state = {};
    // The open read a status packet: it is the reading.
    if (const int result = qmusb_open_state(board.get(), &state); result != 0) {
        return reportFailure(result);
    }
    // state is a local copy, so the board can be let go before the text is put together.
    board.close();

    std::string out;
    for (const Word& w : words) {
        if (!w.wanted) {
            continue;
        }
        const uint16_t value = state.*w.field;
        if (common.json) {
            // The first word opens the object and the later ones follow a comma: input 255 and
            // output 1 give {"input": 255, "output": 1. The closing brace comes at the end, after
            // the lines.
            out += (out.empty() ? "{\"" : ", \"") + std::string(w.name) +
                   "\": " + std::to_string(value);
        } else if (wanted == 1 && named.empty()) {
            // A word may stand without its name only when nothing else is printed beside it,
            // neither a second word nor a line.
            out = qm::hex16(value) + "\n";
        } else {
            out += std::string(w.name) + " " + qm::hex16(value) + "\n";
        }
    }
    if (common.json && !named.empty()) {
        out += ", \"lines\": {";
        for (size_t i = 0; i < named.size(); ++i) {
            // Each line is given the word it belongs to, output or input, and level() picks its
            // logical level from that. jsonString quotes the name, which comes from the bench
            // file.
            out += (i == 0 ? "" : ", ") + qm::jsonString(named[i].name) + ": " +
                   std::to_string(named[i].level(named[i].output ? state.output : state.input));
        }
        out += "}";
    }
    // An output that is not enabled drives nothing: its level is only its bit.
    for (const NamedLine& line : common.json ? std::vector<NamedLine>() : named) {
        const bool idle = line.output && (state.enable >> line.line & 1) == 0;
        out += line.name + " " +
               std::to_string(line.level(line.output ? state.output : state.input)) +
               (idle ? " (not enabled)" : "") + "\n";
    }
    // Everything goes out in one call, after the reading has succeeded, so a failed read prints no
    // partial result.
    writeOut(common.json ? out + "}\n" : out);
    return kExitDone;
}

}  // namespace qmcli
