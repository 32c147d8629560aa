// The commands qmusb-sim takes on standard input.
#pragma once

#include <string>

#include "board/board_server.h"

namespace sim {

class Console {
  public:
    Console(board::BoardServer& server, int boards) : server_(server), boards_(boards) {}

    // Runs one command line and prints its answer. False after `quit`.
    bool execute(const std::string& line);

    static const char* help();

  private:
    bool boardArgument(const std::string& text, int* number);
    void setInput(const std::string& boardText, const std::string& valueText);
    void setLoopback(int number);
    void plug(int number);
    void status();

    board::BoardServer& server_;
    int boards_;
};

}  // namespace sim
