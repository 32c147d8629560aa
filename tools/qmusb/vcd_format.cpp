/*
 * Renders a recording as VCD text, handing each piece back as a string for the caller to write.
 * begin gives the header and the value of each wire at time 0, change gives a time stamp with just
 * the wires that differ, and close or end gives a last time stamp. begin has to run first, because
 * it stores the named wires that change goes through later.
 */
#include <algorithm>

#include "qm/hex.h"
#include "qm/version.h"
#include "recording.h"
#include "text.h"

namespace qmcli {

namespace {

// One-bit wires only: the VCD reader of libsigrok (PulseView) stops at the
// first value of a wider vector. Identifier codes are one printable
// character each: inputs, then output lines, then enable lines.
constexpr int kOutputWires = 16;
constexpr int kEnableWires = 32;
// Named wires take the codes after the three groups of 16, so their place in the list fixes their
// code and must be the same in the header and in the changes.
constexpr int kNamedWires = 48;

char wireId(int wire) {
    // Wire 0 is '!', 16 is '1' and 48 is 'Q'. The last printable code is '~' for wire 93, which
    // leaves room for 46 named wires.
    return static_cast<char>('!' + wire);
}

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
    // The offsets here must match those given to wires() in begin, or values would land on other
    // signals.
    return wireChanges(before.input, after.input, 0, all) +
           wireChanges(before.output, after.output, kOutputWires, all) +
           wireChanges(before.enable, after.enable, kEnableWires, all);
}

std::string wires(const char* name, int firstWire) {
    std::string out;
    for (int line = 0; line < 16; ++line) {
        out += "$var wire 1 " + std::string(1, wireId(firstWire + line)) + " " + name +
               std::to_string(line) + " $end\n";
    }
    return out;
}

std::string namedChanges(const std::vector<NamedWire>& named, const PortState& before,
                         const PortState& after, bool all) {
    std::string out;
    for (size_t i = 0; i < named.size(); ++i) {
        const char level = named[i].level(after);
        // The level is worked out from both whole states, so a port change that leaves this wire's
        // level alone writes nothing for it.
        if (all || level != named[i].level(before)) {
            out += level;
            out += wireId(kNamedWires + static_cast<int>(i));
            out += '\n';
        }
    }
    return out;
}

class Vcd : public RecordFormat {
  public:
    std::string begin(const Recording& r, const PortState& first) override {
        std::string out = "$date\n  " + r.started + "\n$end\n";
        out += "$version\n  qmusb " QM_VERSION "\n$end\n";
        out += "$comment\n  board " + std::to_string(r.board) + ", id " + qm::hex8(r.id) +
               (r.comment.empty() ? "" : ", " + r.comment) + "\n$end\n";
        out += "$timescale 1 us $end\n";
        out += "$scope module board" + std::to_string(r.board) + " $end\n";
        out += wires("in", 0) + wires("out", kOutputWires) + wires("en", kEnableWires);
        out += "$upscope $end\n";
        // Copied because change is not given the recording and needs the same wires in the same
        // order.
        named_ = r.named;
        if (!named_.empty()) {
            out += "$scope module " + r.bench + " $end\n";
            for (size_t i = 0; i < named_.size(); ++i) {
                out += "$var wire 1 " + std::string(1, wireId(kNamedWires + static_cast<int>(i))) +
                       " " + named_[i].name + " $end\n";
            }
            out += "$upscope $end\n";
        }
        out += "$enddefinitions $end\n";
        // The first state is passed as both before and after, so nothing differs; `all` forces
        // each wire out, which gives viewers a starting value.
        return out + "#0\n$dumpvars\n" + changes(first, first, true) +
               namedChanges(named_, first, first, true) + "$end\n";
    }

    std::string change(const Change& c, const PortState& before) override {
        return "#" + std::to_string(c.at.count()) + "\n" + changes(before, c.state, false) +
               namedChanges(named_, before, c.state, false);
    }

    // A time stamp after the last change: a reader (sigrok's) drops a
    // change at the file's last time.
    std::string close(const Change& last) override {
        // A last change at 1500 us gives "#1501".
        return "#" + std::to_string(last.at.count() + 1) + "\n";
    }

    // The end of the recording as its last time, so viewers show all of it.
    std::string end(std::chrono::microseconds length, const Change& last) override {
        // The time never falls to or below the last change: with a length of 2000 us and a last
        // change at 2000 us it is 2001.
        return "#" +
               std::to_string(std::max(length, last.at + std::chrono::microseconds(1)).count()) +
               "\n";
    }

  private:
    std::vector<NamedWire> named_;
};

}  // namespace

std::unique_ptr<RecordFormat> vcdFormat() {
    return std::make_unique<Vcd>();
}

}  // namespace qmcli
