// The boards of a bench file as qmusb-sim serves them: read through
// libqmusb's bench API, so the simulator and every other tool mean the
// same by a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/product_rules.h"
#include "qm/result.h"

namespace sim {

struct NamedLine {
    std::string name;
    bool output = false;  // a line of the output port, else of the input port
    int line = 0;
    bool activeLow = false;
};

struct BenchBoard {
    std::string name;
    std::vector<NamedLine> lines;  // outputs first, then inputs
    int number = 0;                // where it is served
    uint8_t id = 0;
    std::vector<board::ProductRule> rules;
};

// The file's boards, each at the number the file gives it; boards known by
// ID only (or of another host) at the lowest numbers left, with the file's
// ID, or their number when it gives none. The error is the library's
// message (file:line:column: problem).
qm::Result<std::vector<BenchBoard>> loadBench(const std::string& path);

// The named input line of `board`, or nullptr.
const NamedLine* findInput(const BenchBoard& board, const std::string& name);
// The board's input names, for an error: "RELAY, READY".
std::string inputNames(const BenchBoard& board);

}  // namespace sim
