// The console's renderer: requests, boards and the answers to commands in
// the words a person reads.
#pragma once

#include <string>
#include <vector>

#include "command.h"
#include "decoded_request.h"
#include "executor.h"

namespace sim {

// "board 3: ": how every line of the log names a board.
std::string boardPrefix(int number);

// One line per request a board received, without the time stamp.
std::string describeRequest(int number, const DecodedRequest& request);

// One line of `status`.
std::string describeBoard(const BoardState& state);

// The lines that answer `command`, which did `outcome`.
std::vector<std::string> consoleAnswer(const Command& command, const Outcome& outcome);

}  // namespace sim
