// The one command model of qmusb-sim: what the console's lines and the
// control mode's JSON objects are parsed into, and what the executor runs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/virtual_board.h"
#include "qm/result.h"

namespace sim {

// The longest stall a board is given: a client gives up on an answer after
// 2 s, so a minute already stands for a board that hangs.
constexpr unsigned long kMaxStallMs = 60000;

enum class Verb { Inputs, Input, Wiring, Unplug, Plug, Stall, Reset, Status, Log, Help, Quit };

// How a verb takes its board.
enum class BoardArgument { None, Required, Optional };

struct VerbInfo {
    Verb verb;
    const char* name;   // in both modes
    const char* alias;  // the console's older word for it, or null
    BoardArgument board;
    bool control;  // taken by the control mode too (help is the console's own)
};

struct Command {
    Verb verb = Verb::Status;
    std::optional<int> board;  // required by the board's own verbs; status: one or all
    uint16_t word = 0;         // inputs
    board::Wiring wiring = board::Wiring::Loopback;  // wiring
    unsigned long stallMs = 0;                       // stall, at most kMaxStallMs
    bool clear = false;                              // log: start the record anew after it
    std::string line;                                // input: a bench board's input name
    bool level = false;                              // input: its logical level
};

// The boards a command may name: the numbers served, and with --bench the
// names the file gives them.
struct BoardNames {
    std::vector<int> numbers;          // ascending
    std::map<std::string, int> names;  // name: number

    bool serves(int number) const;
    // The board `text` names: a number served, or a bench name; the error
    // lists the boards there are.
    qm::Result<int> find(const std::string& text) const;
    // "0, 1" or "dut (0), aux (3)", for an error.
    std::string list() const;
};

// The verb called `name` (or by its console alias, when `console`); null
// for none, or one the control mode does not take.
const VerbInfo* findVerb(std::string_view name, bool console);
const VerbInfo& verbInfo(Verb verb);

// "inputs, wiring, ..., quit": the verbs the control mode takes, in order.
std::string controlVerbList();

const char* wiringName(board::Wiring wiring);

}  // namespace sim
