/*
 * Turns a typed line into a Command, has the executor run it and logs the answer as text.
 * parseConsoleLine splits the line into words, looks the first one up as a verb, resolves the
 * board and leaves the remaining words to takeFields, which checks them by verb. A failure in
 * parsing and one in running end the same way: one "error: " line, after which the console carries
 * on.
 */
#include "console.h"

#include <sstream>
#include <vector>

#include "console_text.h"
#include "options.h"
#include "qm/numbers.h"

namespace sim {

namespace {

// The form each verb is typed in, for the answer to a wrong one.
const char* usageOf(Verb verb) {
    switch (verb) {
        case Verb::Inputs:
            return "inputs BOARD HEX";
        case Verb::Input:
            return "input BOARD LINE 0|1";
        case Verb::Wiring:
            return "wiring BOARD loopback|manual";
        case Verb::Unplug:
            return "unplug BOARD";
        case Verb::Plug:
            return "plug BOARD";
        case Verb::Stall:
            return "stall BOARD MS";
        case Verb::Reset:
            return "reset BOARD";
        case Verb::Status:
            return "status [BOARD]";
        case Verb::Log:
            return "log BOARD [clear]";
        case Verb::Help:
            return "help";
        case Verb::Quit:
            return "quit";
    }
    return "";
}

// The words after the verb, into `command`; the board, when it takes one,
// is already in it.
qm::Status takeFields(const std::vector<std::string>& rest, Command* command) {
    // The usage text follows the verb stored in the command, so parseConsoleLine has to set the
    // verb before it calls takeFields.
    const auto wrong = [command] {
        return qm::Error{"usage: " + std::string(usageOf(command->verb))};
    };
    switch (command->verb) {
        case Verb::Inputs: {
            if (rest.size() != 1) return wrong();
            // Four hex digits reach 0xFFFF at most, which is just what the 16-bit word holds.
            const std::optional<unsigned long> word = qm::parseHexDigits(rest[0], 4);
            if (!word) return qm::Error{"bad input word '" + rest[0] + "' (hex, 0 to FFFF)"};
            command->word = static_cast<uint16_t>(*word);
            return qm::Done{};
        }
        case Verb::Input:
            if (rest.size() != 2) return wrong();
            if (rest[1] != "0" && rest[1] != "1") {
                return qm::Error{"bad level '" + rest[1] + "' (0 or 1)"};
            }
            // The name is taken as typed; nothing here checks that the board has such an input.
            command->line = rest[0];
            command->level = rest[1] == "1";
            return qm::Done{};
        case Verb::Wiring:
            if (rest.size() != 1) return wrong();
            if (rest[0] != "loopback" && rest[0] != "manual") {
                return qm::Error{"bad wiring '" + rest[0] + "' (loopback or manual)"};
            }
            command->wiring =
                rest[0] == "loopback" ? board::Wiring::Loopback : board::Wiring::Manual;
            return qm::Done{};
        case Verb::Stall: {
            if (rest.size() != 1) return wrong();
            const std::optional<unsigned long> ms = qm::parseNumber(rest[0], kMaxStallMs);
            if (!ms) {
                return qm::Error{"bad stall '" + rest[0] + "' (milliseconds, 0 to " +
                                 std::to_string(kMaxStallMs) + ")"};
            }
            command->stallMs = *ms;
            return qm::Done{};
        }
        case Verb::Log:
            // The only word accepted is "clear", so past this test the number of words alone tells
            // whether it was given.
            if (rest.size() > 1 || (rest.size() == 1 && rest[0] != "clear")) return wrong();
            command->clear = rest.size() == 1;
            return qm::Done{};
        // Verbs without fields. The board is already gone from the words, so one that is left is
        // too many: "plug 0 1" gets the usage line.
        default:
            if (!rest.empty()) return wrong();
            return qm::Done{};
    }
}

}  // namespace

qm::Result<std::optional<Command>> parseConsoleLine(const std::string& line,
                                                    const BoardNames& boards) {
    std::istringstream in(line);
    std::vector<std::string> words;
    // Extraction skips runs of white space, so a line of blanks leaves no words and gives nullopt,
    // not an error.
    for (std::string word; in >> word;) words.push_back(word);
    if (words.empty()) return std::optional<Command>();

    Command command;
    // The console's shorthand for the wiring most often asked back.
    if (words[0] == "loopback") {
        // Rewritten into the full form: "loopback 2" goes on as "wiring 2 loopback". The count is
        // tested here so that the usage names the word that was typed.
        words[0] = "wiring";
        if (words.size() != 2) return qm::Error{"usage: loopback BOARD"};
        words.push_back("loopback");
    }
    const VerbInfo* verb = findVerb(words[0], true);
    if (verb == nullptr) return qm::Error{"unknown command '" + words[0] + "' (try help)"};
    command.verb = verb->verb;
    std::vector<std::string> rest(words.begin() + 1, words.end());
    // Tested before the lookup, so a bare "plug" is answered with its usage and no later step sees
    // a required board missing.
    if (verb->board == BoardArgument::Required && rest.empty()) {
        return qm::Error{"usage: " + std::string(usageOf(verb->verb))};
    }
    // A verb that takes no board keeps its extra words: in "help 1" the 1 stays in the list and
    // takeFields refuses it.
    if (verb->board != BoardArgument::None && !rest.empty()) {
        if (verb->board == BoardArgument::Optional && rest.size() > 1) {
            return qm::Error{"usage: " + std::string(usageOf(verb->verb))};
        }
        qm::Result<int> number = boards.find(rest[0]);
        if (!number) return qm::Error{number.error()};
        command.board = number.value();
        // Leaves takeFields only the verb's own words: for "inputs 0 00A5", just "00A5".
        rest.erase(rest.begin());
    }
    const qm::Status fields = takeFields(rest, &command);
    if (!fields) return qm::Error{fields.error()};
    return std::optional<Command>(command);
}

bool Console::execute(const std::string& line) {
    qm::Result<std::optional<Command>> parsed = parseConsoleLine(line, executor_.names());
    if (!parsed) {
        log_.text("error: " + parsed.error());
        return true;
    }
    // An empty line is neither run nor answered, and returns true like a failed one, so that only
    // a quit outcome ends the session.
    if (!parsed.value()) return true;
    const Command& command = *parsed.value();
    qm::Result<Outcome> outcome = executor_.run(command);
    if (!outcome) {
        log_.text("error: " + outcome.error());
        return true;
    }
    for (const std::string& answer : consoleAnswer(command, outcome.value())) log_.text(answer);
    return !outcome.value().quit;
}

}  // namespace sim
