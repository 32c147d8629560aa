// The bridge's command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qm/result.h"
#include "serving/command_line.h"

namespace usbd {

struct UsbId {
    uint16_t vendor = 0;
    uint16_t product = 0;
    bool operator==(const UsbId& other) const {
        return vendor == other.vendor && product == other.product;
    }
};

struct Options {
    std::vector<UsbId> devices;  // at least one, no duplicates
    int interfaceNumber = 0;
    bool verbose = false;
    bool wait = false;    // keep running when no board is attached at start
    bool rescan = false;  // list the bus every second instead of hotplug events
    serving::CommonOptions common;
};

// Parses argv; the error is one line for anything it does not accept.
qm::Result<Options> parseOptions(int argc, char** argv);

// "vvvv:pppp", lower-case hex as lsusb prints it.
std::string idText(const UsbId& id);

const char* usage();

}  // namespace usbd
