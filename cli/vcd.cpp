#include "qm/version.h"
#include "recording.h"
#include "text.h"

namespace qmusb {

namespace {

// Identifier codes: one printable character per variable.
char inputId(int line) {
    return static_cast<char>('!' + line);
}
constexpr char kOutputId = '!' + 16;
constexpr char kEnableId = '!' + 17;

std::string vector16(uint16_t word, char id) {
    std::string bits = "b";
    for (int bit = 15; bit >= 0; --bit) {
        bits += (word >> bit) & 1 ? '1' : '0';
    }
    return bits + " " + id + "\n";
}

std::string bit(uint16_t word, int line) {
    return std::string(1, (word >> line) & 1 ? '1' : '0') + inputId(line) + "\n";
}

// The value changes from `before` to `after`; everything when `all`.
std::string changes(const PortState& before, const PortState& after, bool all) {
    std::string out;
    for (int line = 0; line < 16; ++line) {
        if (all || ((before.input ^ after.input) >> line & 1)) {
            out += bit(after.input, line);
        }
    }
    if (all || before.output != after.output) {
        out += vector16(after.output, kOutputId);
    }
    if (all || before.enable != after.enable) {
        out += vector16(after.enable, kEnableId);
    }
    return out;
}

}  // namespace

std::string vcdText(const Recording& r) {
    std::string out = "$date\n  " + r.started + "\n$end\n";
    out += "$version\n  qmusb " QM_VERSION "\n$end\n";
    out += "$comment\n  board " + std::to_string(r.board) + ", id " + hexByte(r.id) + ", " +
           std::to_string(r.reads) + " reads\n$end\n";
    out += "$timescale 1 us $end\n";
    out += "$scope module board" + std::to_string(r.board) + " $end\n";
    for (int line = 0; line < 16; ++line) {
        out += "$var wire 1 " + std::string(1, inputId(line)) + " in" + std::to_string(line) +
               " $end\n";
    }
    out += std::string("$var wire 16 ") + kOutputId + " output [15:0] $end\n";
    out += std::string("$var wire 16 ") + kEnableId + " enable [15:0] $end\n";
    out += "$upscope $end\n$enddefinitions $end\n";

    PortState last;
    for (size_t i = 0; i < r.changes.size(); ++i) {
        const Change& c = r.changes[i];
        out += "#" + std::to_string(c.at.count()) + "\n";
        if (i == 0) {
            out += "$dumpvars\n" + changes(last, c.state, true) + "$end\n";
        } else {
            out += changes(last, c.state, false);
        }
        last = c.state;
    }
    // The end of the recording, so viewers show all of it.
    const long long endAt = r.changes.empty() ? 0 : r.changes.back().at.count();
    if (r.length.count() > endAt) {
        out += "#" + std::to_string(r.length.count()) + "\n";
    }
    return out;
}

}  // namespace qmusb
