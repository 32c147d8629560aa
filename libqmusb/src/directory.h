// The device directory: where it is, whether it is usable, which boards it
// holds.
#pragma once

#include <string>
#include <vector>

namespace qmusb {

// The board numbers whose sockets are in `dir`, ascending. Returns 0, or
// QMUSB_ERR_DIRECTORY with the message set (prefixed by `who`, e.g.
// "board 3" or "list") when the directory exists but fails its check; a
// directory that does not exist holds no board.
int listBoards(const std::string& dir, const char* who, std::vector<int>* numbers);

// listBoards, split by asking each socket whether a server listens on it:
// `served` gets the boards, `stale` the sockets nobody listens on.
int listServedBoards(const std::string& dir, const char* who, std::vector<int>* served,
                     std::vector<int>* stale);

// Sets the message for a directory that fails its check and returns
// QMUSB_ERR_DIRECTORY.
int directoryFailed(const std::string& dir, const char* who);

}  // namespace qmusb
