#include "console.h"

#include <chrono>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "ezusb/device_dir.h"
#include "format.h"
#include "options.h"
#include "qm/numbers.h"
#include "serving/hex.h"

namespace sim {

const char* Console::help() {
    return "commands:\n"
           "  in BOARD HEX     set the board's input lines (hex, 0 to FFFF) and switch it\n"
           "                   to manual wiring\n"
           "  input BOARD LINE 0|1\n"
           "                   set a named input of a --bench board to a logical level;\n"
           "                   a sim rule that plays it sets it again when its output\n"
           "                   next changes\n"
           "  loopback BOARD   inputs follow the outputs again (output AND enable)\n"
           "  unplug BOARD     remove the board's device and close its connections\n"
           "  plug BOARD       serve the board again, at power-on state (outputs\n"
           "                   disabled and 0)\n"
           "  stall BOARD MS   answer every request MS milliseconds late (0: off)\n"
           "  status           one line per board\n"
           "BOARD is a number, or a board's name in the --bench file.\n"
           "  help             this text\n"
           "  quit             stop serving and exit";
}

bool Console::execute(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    if (words.empty()) {
        return true;
    }
    const std::string& command = words[0];
    size_t args = words.size() - 1;
    auto wants = [&](size_t n, const char* form) {
        if (args != n) {
            error("usage: " + std::string(form));
            return false;
        }
        return true;
    };

    int number;
    try {
        if (command == "quit" || command == "exit") {
            return !wants(0, "quit");
        } else if (command == "help") {
            if (wants(0, "help")) {
                print(help());
            }
        } else if (command == "status") {
            if (wants(0, "status")) {
                status();
            }
        } else if (command == "in") {
            if (wants(2, "in BOARD HEX")) {
                setInput(words[1], words[2]);
            }
        } else if (command == "input") {
            if (wants(3, "input BOARD LINE 0|1")) {
                setNamedInput(words[1], words[2], words[3]);
            }
        } else if (command == "loopback") {
            if (wants(1, "loopback BOARD") && boardArgument(words[1], &number)) {
                setLoopback(number);
            }
        } else if (command == "unplug") {
            if (wants(1, "unplug BOARD") && boardArgument(words[1], &number)) {
                server_.unplug(number);
                print("board " + std::to_string(number) + ": unplugged");
            }
        } else if (command == "stall") {
            if (wants(2, "stall BOARD MS") && boardArgument(words[1], &number)) {
                setStall(number, words[2]);
            }
        } else if (command == "plug") {
            if (wants(1, "plug BOARD") && boardArgument(words[1], &number)) {
                plug(number);
            }
        } else {
            error("unknown command '" + command + "' (try help)");
        }
    } catch (const std::exception& e) {
        error(e.what());
    }
    return true;
}

bool Console::boardArgument(const std::string& text, int* number) {
    const std::optional<unsigned long> n = qm::parseNumber(text, 0x7FFFFFFF);
    if (!n && !bench_.empty()) {
        *number = bench_.numberOf(text);  // throws naming the bench's boards
        return true;
    }
    if (!n || faults_.count(static_cast<int>(*n)) == 0) {
        std::string list;
        for (const auto& [served, device] : faults_) {
            list += (list.empty() ? "" : ", ") + std::to_string(served);
        }
        error("no board '" + text + "' (boards " + list + ")");
        return false;
    }
    *number = static_cast<int>(*n);
    return true;
}

void Console::setNamedInput(const std::string& boardText, const std::string& line,
                            const std::string& levelText) {
    int number;
    if (!boardArgument(boardText, &number)) return;
    if (levelText != "0" && levelText != "1") {
        error("bad level '" + levelText + "' (0 or 1)");
        return;
    }
    const uint16_t input = bench_.setInput(number, line, levelText == "1");
    print("board " + std::to_string(number) + ": " + line + " " + levelText + ", input " +
          serving::hex16(input));
}

void Console::setInput(const std::string& boardText, const std::string& valueText) {
    int number;
    if (!boardArgument(boardText, &number)) {
        return;
    }
    const std::optional<unsigned long> value = qm::parseHexDigits(valueText, 4);
    if (!value) {
        error("bad input word '" + valueText + "' (hex, 0 to FFFF)");
        return;
    }
    board::VirtualBoard& board = server_.board(number);
    board.setInputs(static_cast<uint16_t>(*value));
    board.setWiring(board::Wiring::Manual);
    print("board " + std::to_string(number) + ": input " + serving::hex16(board.input()) +
          ", manual wiring");
}

void Console::setLoopback(int number) {
    board::VirtualBoard& board = server_.board(number);
    board.setWiring(board::Wiring::Loopback);
    print("board " + std::to_string(number) + ": loopback wiring, input " +
          serving::hex16(board.input()));
}

void Console::plug(int number) {
    const qm::Status plugged = server_.plug(number);
    if (!plugged) return error(plugged.error());
    print("board " + std::to_string(number) + ": plugged as " + ezusb::win32DeviceName(number));
}

void Console::setStall(int number, const std::string& text) {
    const std::optional<unsigned long> ms = qm::parseNumber(text, kMaxStallMs);
    if (!ms) {
        error("bad stall '" + text + "' (milliseconds, 0 to " + std::to_string(kMaxStallMs) + ")");
        return;
    }
    faults_.at(number)->setStall(std::chrono::milliseconds(*ms));
    print("board " + std::to_string(number) + ": " +
          (*ms == 0 ? std::string("answers at once")
                    : "answers " + std::to_string(*ms) + " ms late"));
}

void Console::status() {
    for (const auto& [n, device] : faults_) {
        const BenchBoard* named = bench_.board(n);
        print(describeBoard(n, server_.board(n), server_.plugged(n)) +
              (named ? " (" + named->name + ")" : ""));
    }
}

}  // namespace sim
