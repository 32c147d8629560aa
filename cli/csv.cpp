/*
 * Turns a recording into CSV, one row per stored entry, with the last state repeated at the end.
 */
#include "recording.h"
#include "text.h"

namespace qmusb {

std::string csvText(const Recording& r) {
    std::string out = "time,input,output,enable\n";
    auto row = [&](std::chrono::microseconds at, const PortState& s) {
        out += seconds(at) + "," + hexWord(s.input) + "," + hexWord(s.output) + "," +
               hexWord(s.enable) + "\n";
    };
    for (const Change& c : r.changes) {
        row(c.at, c.state);
    }
    // A last change stamped at or past the length gets no closing row.
    if (!r.changes.empty() && r.length > r.changes.back().at) {
        row(r.length, r.changes.back().state);
    }
    return out;
}

}  // namespace qmusb
