#include "qm/hex.h"
#include "recording.h"
#include "text.h"

namespace qmcli {

namespace {

std::string row(std::chrono::microseconds at, const PortState& s) {
    return seconds(at) + "," + qm::hex16(s.input) + "," + qm::hex16(s.output) + "," +
           qm::hex16(s.enable) + "\n";
}

class Csv : public RecordFormat {
  public:
    std::string begin(const Recording&, const PortState& first) override {
        return "time,input,output,enable\n" + row(std::chrono::microseconds(0), first);
    }
    std::string change(const Change& c, const PortState&) override { return row(c.at, c.state); }
    std::string end(std::chrono::microseconds length, const Change& last) override {
        return length > last.at ? row(length, last.state) : "";
    }
};

}  // namespace

std::unique_ptr<RecordFormat> csvFormat() {
    return std::make_unique<Csv>();
}

}  // namespace qmcli
