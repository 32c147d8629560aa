#include "event_text.h"

#include "qm/hex.h"
#include "text.h"

namespace qmcli {

std::string eventText(const qmusb_event& e, uint64_t start) {
    std::string out = secondsSince(start, e.before_ns) + ".." + secondsSince(start, e.after_ns) +
                      " line " + std::to_string(e.line) +
                      (e.kind == QMUSB_EDGE_RISING ? " rose" : " fell") + " input " +
                      qm::hex16(e.input);
    if (e.lost != 0) {
        out += " lost " + std::to_string(e.lost);
    }
    return out;
}

std::string eventJson(const qmusb_event& e, uint64_t start) {
    return "{\"line\": " + std::to_string(e.line) + ", \"edge\": \"" +
           (e.kind == QMUSB_EDGE_RISING ? "rising" : "falling") +
           "\", \"input\": " + std::to_string(e.input) +
           ", \"before\": " + secondsSince(start, e.before_ns) +
           ", \"after\": " + secondsSince(start, e.after_ns) +
           ", \"seqno\": " + std::to_string(e.seqno) +
           ", \"line_seqno\": " + std::to_string(e.line_seqno) +
           ", \"lost\": " + std::to_string(e.lost) + "}";
}

std::string eventLine(const qmusb_event& e, uint64_t start, bool json) {
    return (json ? eventJson(e, start) : eventText(e, start)) + "\n";
}

}  // namespace qmcli
