// An edge event as watch and wait print it: its time bracket, line, edge
// and input word; as text or as one JSON object a line.
#pragma once

#include <string>

#include "qmusb.h"

namespace qmcli {

// "0.829101..0.834120 line 2 rose input 0x0004", " lost 3" after it when
// events were dropped before it; times in seconds since `start`
// (CLOCK_MONOTONIC ns).
std::string eventText(const qmusb_event& event, uint64_t start);

// {"line": 2, "edge": "rising", "input": 4, "before": 0.829101,
//  "after": 0.834120, "seqno": 1, "line_seqno": 1, "lost": 0}
std::string eventJson(const qmusb_event& event, uint64_t start);

// One of the two, with its newline.
std::string eventLine(const qmusb_event& event, uint64_t start, bool json);

// The same for an edge of a line the bench file names, its edge logical:
// "0.829101..0.834120 READY rose (line 4) input 0x0010", and for an
// active-low line "... FAULT rose (line 5 fell) input 0x0000"; the JSON
// object adds "name" and "level" (the logical level after the edge).
std::string namedEventLine(const qmusb_event& event, uint64_t start, bool json,
                           const std::string& name, bool activeLow);

// The logical edge of an event on a line: rising when the level went to 1.
bool logicalRise(const qmusb_event& event, bool activeLow);

}  // namespace qmcli
