// The bench file of a run (--bench FILE, or $QMUSB_BENCH): board names that
// stand for boards, and line names that stand for lines at their logical
// level. Read through libqmusb once per run.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "qmusb.h"

namespace qmcli {

// A bench file that cannot be read or breaks a rule: exit status 2, with
// the library's "FILE:LINE:COLUMN: problem" as the message.
struct BenchError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// --bench FILE; it takes the place of $QMUSB_BENCH. Loads it at once.
void useBench(const std::string& path);

// The run's bench, loaded on first use from --bench or $QMUSB_BENCH; null
// when neither names one.
const qmusb_bench* bench();

struct NamedLine {
    std::string name;
    bool output = false;
    int line = 0;
    bool activeLow = false;
    // The logical level of this line in a word of its port.
    int level(uint16_t word) const { return ((word >> line) & 1) ^ (activeLow ? 1 : 0); }
};

// Every named line of bench board `board`: outputs first, then inputs.
std::vector<NamedLine> benchLines(const std::string& board);

// The line named `name` of `board`, of the outputs only or the inputs only
// when `output` or `input` is set; a UsageError that lists the names there
// are otherwise.
NamedLine benchLine(const std::string& board, const std::string& name, bool outputs, bool inputs);

// The name the bench gives board `number` answering with `id`: a board of
// this host at that number (with no ID or that one), or found by that ID;
// empty when it names none of them.
std::string benchNameOf(int number, unsigned id);

// NAME=LEVEL, LEVEL 0 or 1 (logical); `what` names the argument in messages.
struct NamedLevel {
    NamedLine line;
    int level = 0;
};
NamedLevel parseNamedLevel(const std::string& board, const std::string& text, bool outputs,
                           bool inputs);

}  // namespace qmcli
