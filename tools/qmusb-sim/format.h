// The lines qmusb-sim prints for requests and board status.
#pragma once

#include <string>

#include "board/virtual_board.h"

namespace sim {

// One line per request a board received, without the time stamp.
std::string describeRequest(int number, const board::LoggedRequest& request);

// One line of `status`.
std::string describeBoard(int number, board::VirtualBoard& board, bool plugged);

}  // namespace sim
