/*
 * Formats one edge event as text or JSON, with times counted from the caller's start. The physical
 * edge comes from the event's kind; for named lines logicalRise() turns it into the logical one.
 * Any kind but a rising edge prints as a fall, so the caller must keep events that are no edges
 * away from here, as nextEvents() does with the end of a watch.
 */
#include "event_text.h"

#include "qm/hex.h"
#include "qm/json.h"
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

bool logicalRise(const qmusb_event& e, bool activeLow) {
    // The comparison works as an exclusive or: a falling edge on an active-low line gives false !=
    // true, a logical rise.
    return (e.kind == QMUSB_EDGE_RISING) != activeLow;
}

std::string namedEventLine(const qmusb_event& e, uint64_t start, bool json, const std::string& name,
                           bool activeLow) {
    const bool rose = logicalRise(e, activeLow);
    if (json) {
        std::string object = eventJson(e, start);
        // Takes off the closing brace so that name and level join the same object; this relies on
        // eventJson() ending with exactly that brace.
        object.pop_back();
        return object + ", \"name\": " + qm::jsonString(name) +
               ", \"level\": " + (rose ? "1" : "0") + "}\n";
    }
    // The physical edge is added in the parentheses only for an active-low line, where it is the
    // opposite of the logical one.
    std::string out = secondsSince(start, e.before_ns) + ".." + secondsSince(start, e.after_ns) +
                      " " + name + (rose ? " rose" : " fell") + " (line " + std::to_string(e.line) +
                      (activeLow ? (e.kind == QMUSB_EDGE_RISING ? " rose" : " fell") : "") +
                      ") input " + qm::hex16(e.input);
    if (e.lost != 0) {
        out += " lost " + std::to_string(e.lost);
    }
    return out + "\n";
}

}  // namespace qmcli
