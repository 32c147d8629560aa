// A recording of a board's ports: the state at its start and every change
// after it, each stamped with the status packet that showed it; and the
// formats that write it as it is made.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qmcli {

struct PortState {
    uint16_t input = 0;
    uint16_t output = 0;
    uint16_t enable = 0;
    bool operator==(const PortState& o) const {
        return input == o.input && output == o.output && enable == o.enable;
    }
    bool operator!=(const PortState& o) const { return !(*this == o); }
};

struct Change {
    std::chrono::microseconds at;  // since the recording's time 0
    PortState state;
};

// A line the bench file names, recorded at its logical level.
struct NamedWire {
    std::string name;
    bool output = false;  // a line of the output word, else of the input word
    int line = 0;
    bool activeLow = false;
    char level(const PortState& s) const {
        return (((output ? s.output : s.input) >> line & 1) ^ (activeLow ? 1 : 0)) ? '1' : '0';
    }
};

struct Recording {
    int board = 0;
    unsigned id = 0;
    std::string started;           // UTC, "2026-12-18 19:40:00 UTC"
    std::string comment;           // what a trigger did, or empty
    std::string bench;             // the bench file's name of the board, or empty
    std::vector<NamedWire> named;  // its named lines
    std::vector<Change> changes;   // the first, at 0, is the state at the start
    std::chrono::microseconds length{0};
    unsigned long reads = 0;
};

// A file format written as the recording goes: the text of each part is
// complete in itself, so a file cut after any part is valid up to it.
class RecordFormat {
  public:
    virtual ~RecordFormat() = default;
    // The header and the state at time 0 (`r` has no changes yet).
    virtual std::string begin(const Recording& r, const PortState& first) = 0;
    virtual std::string change(const Change& c, const PortState& before) = 0;
    // What makes a file that ends after `last` complete for its readers (a
    // time stamp after it, so the last change lasts); replaced by the next
    // part where the file allows it.
    virtual std::string close(const Change& last) = 0;
    // The end of the recording, after its last change.
    virtual std::string end(std::chrono::microseconds length, const Change& last) = 0;
};

// VCD: one-bit wires in0 to in15, out0 to out15 (the output word) and en0
// to en15 (the output-enable word); timescale 1 us. A bench board's named
// lines follow in a scope of its name, at their logical levels.
std::unique_ptr<RecordFormat> vcdFormat();

// CSV: time in seconds, then the three words in hex, then a bench board's
// named lines at their logical levels; a row at the start, one per change
// and one at the end.
std::unique_ptr<RecordFormat> csvFormat();

}  // namespace qmcli
