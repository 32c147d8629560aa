// Boards as list and info print them: an aligned table, one field a line,
// or JSON.
#pragma once

#include <string>
#include <vector>

#include "board.h"

namespace qmcli {

std::string boardTable(const std::vector<BoardDescription>& boards);
std::string boardFields(const BoardDescription& board);
// The members of a board's JSON object, without the braces, so that list
// --watch can put its own before them.
std::string boardJsonMembers(const BoardDescription& board);
std::string boardJson(const BoardDescription& board);

}  // namespace qmcli
