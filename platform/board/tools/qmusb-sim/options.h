// qmusb-sim's command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "serving/connection_cap.h"

namespace sim {

constexpr int kMaxBoards = 8;

struct Options {
    int boards = 1;
    std::vector<uint8_t> ids;  // one per board
    bool manual = false;
    bool quiet = false;        // no line per request
    bool control = false;      // JSON lines on standard input and output
    bool keepOutputs = false;  // leave a board driven when its last client goes
    size_t maxConnections = serving::kDefaultMaxConnections;
    bool help = false;
    bool version = false;
};

// Parses argv; false with a one-line reason in *error on bad arguments.
bool parseOptions(int argc, char** argv, Options* options, std::string* error);

const char* usage();

}  // namespace sim
