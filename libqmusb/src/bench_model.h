// What a loaded bench file holds, checked: every name resolved, every level
// logical. Private to the library; bench_file.cpp fills it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qmusb.h"

namespace qmusb {

struct BenchLine {
    std::string name;
    uint32_t port = QMUSB_BENCH_OUTPUT;
    uint32_t line = 0;
    bool activeLow = false;
};

struct BenchRule {
    size_t input = 0;  // index into the board's lines
    uint32_t kind = QMUSB_RULE_FOLLOWS;
    size_t output = 0;  // QMUSB_RULE_FOLLOWS: index into the board's lines
    bool invert = false;
    uint64_t riseNs = 0;
    uint64_t fallNs = 0;
    uint32_t level = 0;
};

struct BenchBoard {
    std::string name;
    int number = -1;
    int id = -1;
    std::string host;              // empty: a board of this host
    std::vector<BenchLine> lines;  // outputs, then inputs, each in the file's order
    uint16_t safeOutput = 0;       // on the wire
    uint16_t safeEnable = 0;
    std::vector<BenchRule> rules;
};

// Reads and checks `path`; on failure returns QMUSB_ERR_BENCH with the
// message "path:line:column: problem" set.
int loadBench(const char* path, std::string* pathOut, std::vector<BenchBoard>* boards);

}  // namespace qmusb

struct qmusb_bench {
    std::string path;
    std::vector<qmusb::BenchBoard> boards;
};
