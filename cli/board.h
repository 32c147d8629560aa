// A board held open for one command: opened through the library, closed
// when the command ends, whatever way it ends.
#pragma once

#include <string>

namespace qmusb {

class OpenBoard {
  public:
    // Opens `board`; the library enables its outputs at 0 on the way.
    explicit OpenBoard(int board);
    ~OpenBoard();
    OpenBoard(const OpenBoard&) = delete;
    OpenBoard& operator=(const OpenBoard&) = delete;

    bool isOpen() const { return open_; }
    int number() const { return board_; }
    // Closes now; the library then clears and disables the outputs.
    void close();

  private:
    int board_;
    bool open_;
};

// Prints that nothing answers as `board`, for a command's exit status 1.
void reportNoBoard(int board);

// What a board tells about itself; the texts are 8-bit, as the library
// gives them (empty when the board has none).
struct BoardDescription {
    int board = 0;
    unsigned id = 0;
    std::string vendor;
    std::string product;
    std::string version;
};

BoardDescription describeBoard(const OpenBoard& board);

}  // namespace qmusb
