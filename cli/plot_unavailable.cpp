// Built without Qt's GUI module: record --plot says so before it starts.
#include "plot.h"

namespace qmcli {

bool plotAvailable() {
    return false;
}

bool writePlot(const Recording&, const std::string&, std::string* error) {
    *error = "this qmusb was built without plots";
    return false;
}

}  // namespace qmcli
