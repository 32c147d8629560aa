// Boards as list and info print them: an aligned table, or JSON.
#pragma once

#include <string>
#include <vector>

#include "board.h"

namespace qmusb {

std::string boardTable(const std::vector<BoardDescription>& boards);
std::string boardJson(const BoardDescription& board);

}  // namespace qmusb
