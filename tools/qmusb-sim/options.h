// qmusb-sim's command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_boards.h"
#include "qm/result.h"
#include "serving/command_line.h"

namespace sim {

constexpr int kMaxBoards = 8;

struct Options {
    int boards = 1;
    std::vector<int> numbers;       // the boards served, ascending
    std::vector<uint8_t> ids;       // one per board, as numbers
    std::string benchPath;          // --bench
    std::vector<BenchBoard> bench;  // its boards, as numbers; empty without --bench
    bool manual = false;
    bool quiet = false;    // no line per request
    bool control = false;  // JSON lines on standard input and output
    serving::CommonOptions common;
};

// Parses argv; the error is a one-line reason for bad arguments.
qm::Result<Options> parseOptions(int argc, char** argv);

const char* usage();

}  // namespace sim
