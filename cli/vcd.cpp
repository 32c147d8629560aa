#include "qm/version.h"
#include "recording.h"
#include "text.h"

namespace qmusb {

namespace {

// One-bit wires only: the VCD reader of libsigrok (PulseView) stops at the
// first value of a wider vector. Identifier codes are one printable
// character each: inputs first, then the output lines.
char wireId(int wire) {
    return static_cast<char>('!' + wire);
}
constexpr int kOutputWires = 16;

std::string wireChanges(uint16_t before, uint16_t after, int firstWire, bool all) {
    std::string out;
    for (int line = 0; line < 16; ++line) {
        if (all || ((before ^ after) >> line & 1)) {
            out += (after >> line & 1) ? '1' : '0';
            out += wireId(firstWire + line);
            out += '\n';
        }
    }
    return out;
}

std::string changes(const PortState& before, const PortState& after, bool all) {
    return wireChanges(before.input, after.input, 0, all) +
           wireChanges(before.output, after.output, kOutputWires, all);
}

std::string wires(const char* name, int firstWire) {
    std::string out;
    for (int line = 0; line < 16; ++line) {
        out += "$var wire 1 " + std::string(1, wireId(firstWire + line)) + " " + name +
               std::to_string(line) + " $end\n";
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
    out += wires("in", 0) + wires("out", kOutputWires);
    out += "$upscope $end\n$enddefinitions $end\n";

    PortState last;
    for (size_t i = 0; i < r.changes.size(); ++i) {
        const Change& c = r.changes[i];
        const std::string values = changes(last, c.state, i == 0);
        // A change of the enable word alone has no wire here.
        if (i == 0 || !values.empty()) {
            out += "#" + std::to_string(c.at.count()) + "\n";
            out += i == 0 ? "$dumpvars\n" + values + "$end\n" : values;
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
