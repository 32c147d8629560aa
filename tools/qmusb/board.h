// A board held for one command through libqmusb, let go when the command
// ends, whatever way it ends; and the one way every command reports that a
// board failed.
#pragma once

#include <string>
#include <vector>

#include "arguments.h"
#include "qmusb.h"

namespace qmcli {

class Board {
  public:
    Board() = default;
    explicit Board(qmusb_board* handle) : handle_(handle) {}
    ~Board() { close(); }
    Board(Board&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    Board& operator=(Board&& other) noexcept;
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    explicit operator bool() const { return handle_ != nullptr; }
    qmusb_board* get() const { return handle_; }
    int number() const { return qmusb_board_number(handle_); }

    // Lets the board go now: in drive mode the library disables and clears
    // the outputs. 0 or the library's error.
    int close();

  private:
    qmusb_board* handle_ = nullptr;
};

// Opens the chosen board with `flags` (QMUSB_OPEN_OBSERVE or
// QMUSB_OPEN_DRIVE) and, to drive it, `claim` (null: the library's default,
// and a bench board's safe word); on failure prints why and gives an empty
// Board, for the command's exit status 1.
Board openBoard(const BoardChoice& choice, unsigned flags, const qmusb_claim* claim = nullptr);

// The same without the message: 0 or the library's error.
int tryOpenBoard(const BoardChoice& choice, unsigned flags, Board* board,
                 const qmusb_claim* claim = nullptr);

// Prints why a call of this thread failed with `code`: the library's
// message, which names the board, the device directory and the reason
// (the directory is added when it does not). `context` follows it ("while
// holding its outputs"). Returns kExitFailed.
int reportFailure(int code, const std::string& context = "");

// The device directory as the library sees it now.
std::string deviceDirectory();

// What a board tells about itself. `languages` is its descriptor 0.
struct BoardDescription {
    int board = 0;
    unsigned id = 0;
    std::string vendor;
    std::string product;
    std::vector<uint16_t> languages;
    // Who drives it, as its server tells (claimed false too for a server
    // that knows no claims).
    bool claimed = false;
    qmusb_holder holder = {};
};

// 0 or the library's error; a string the board does not have stays empty.
int describeBoard(const Board& board, BoardDescription* description);

}  // namespace qmcli
