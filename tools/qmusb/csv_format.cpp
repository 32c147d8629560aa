/*
 * Writes a recording as CSV: a header, a row for the first state at time zero, then one row per
 * change. begin() has to come first, because it stores the named wires that give later rows their
 * extra columns.
 */
#include "qm/hex.h"
#include "recording.h"
#include "text.h"

namespace qmcli {

namespace {

class Csv : public RecordFormat {
  public:
    std::string begin(const Recording& r, const PortState& first) override {
        named_ = r.named;
        std::string header = "time,input,output,enable";
        for (const NamedWire& w : named_) {
            header += "," + w.name;
        }
        return header + "\n" + row(std::chrono::microseconds(0), first);
    }
    std::string change(const Change& c, const PortState&) override { return row(c.at, c.state); }
    std::string close(const Change&) override { return ""; }
    std::string end(std::chrono::microseconds length, const Change& last) override {
        // Repeats the last state at the recording's end, so the time it lasted is not lost: a
        // length of 5 s after a last change at 3 s adds a row at 5 s. When both times are equal
        // that row is already there.
        return length > last.at ? row(length, last.state) : "";
    }

  private:
    std::string row(std::chrono::microseconds at, const PortState& s) const {
        std::string out = seconds(at) + "," + qm::hex16(s.input) + "," + qm::hex16(s.output) + "," +
                          qm::hex16(s.enable);
        for (const NamedWire& w : named_) {
            out += ',';
            out += w.level(s);
        }
        return out + "\n";
    }

    std::vector<NamedWire> named_;
};

}  // namespace

std::unique_ptr<RecordFormat> csvFormat() {
    return std::make_unique<Csv>();
}

}  // namespace qmcli
