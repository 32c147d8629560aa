#include "options.h"

#include <cctype>
#include <cstdio>

namespace usbd {

namespace {

// 1 to 4 hex digits, as lsusb and the device descriptor show an id.
bool parseHex16(const std::string& text, uint16_t* value) {
    if (text.empty() || text.size() > 4) return false;
    unsigned result = 0;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        const int lower = std::tolower(static_cast<unsigned char>(c));
        result = result * 16 + static_cast<unsigned>(lower <= '9' ? lower - '0' : lower - 'a' + 10);
    }
    *value = static_cast<uint16_t>(result);
    return true;
}

bool parseId(const std::string& text, UsbId* id) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    return parseHex16(text.substr(0, colon), &id->vendor) &&
           parseHex16(text.substr(colon + 1), &id->product);
}

bool parseInterface(const std::string& text, int* number) {
    if (text.empty() || text.size() > 3) return false;
    int value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    *number = value;
    return true;
}

bool takesValue(const std::string& option) {
    return option == "--device" || option == "--interface";
}

}  // namespace

std::string idText(const UsbId& id) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x:%04x", id.vendor, id.product);
    return text;
}

bool parseOptions(int argc, char** argv, Options* options, std::string* error) {
    bool interfaceGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        const size_t equals = arg.find('=');
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
            if (!takesValue(arg)) {
                *error = "option " + arg + " takes no value";
                return false;
            }
        } else if (takesValue(arg)) {
            if (i + 1 >= argc) {
                *error = "option " + arg + " needs a value";
                return false;
            }
            value = argv[++i];
        }

        if (arg == "--device") {
            UsbId id;
            if (!parseId(value, &id)) {
                *error = "bad device id '" + value +
                         "': expected VID:PID in hex, as lsusb shows it (e.g. 04b4:1004)";
                return false;
            }
            bool known = false;
            for (const UsbId& other : options->devices) known = known || other == id;
            if (!known) options->devices.push_back(id);
        } else if (arg == "--interface") {
            if (interfaceGiven) {
                *error = "--interface given twice";
                return false;
            }
            if (!parseInterface(value, &options->interfaceNumber)) {
                *error = "bad interface number '" + value + "' (0 to 255)";
                return false;
            }
            interfaceGiven = true;
        } else if (arg == "--verbose" || arg == "-v") {
            options->verbose = true;
        } else if (arg == "--wait") {
            options->wait = true;
        } else if (arg == "--rescan") {
            options->rescan = true;
        } else if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else {
            *error = "unknown argument '" + arg + "'";
            return false;
        }
    }
    if (options->devices.empty() && !options->help) {
        *error = "no --device given: name the board's USB id, e.g. --device 04b4:1004";
        return false;
    }
    return true;
}

const char* usage() {
    return "usage: qmusb-usbd --device VID:PID [--device VID:PID ...] [--interface N]\n"
           "                  [--verbose] [--wait] [--rescan]\n"
           "Serves the USB boards with these ids as \\\\.\\EzUsb-0, -1, ... to the\n"
           "QuillmarUsb library, numbered by bus and port; boards plugged in later take\n"
           "the lowest free number. Runs until interrupted (Ctrl+C).\n"
           "  --device VID:PID  USB vendor and product id in hex, as lsusb shows them\n"
           "  --interface N     the interface whose endpoints are the pipes (default 0)\n"
           "  --verbose         log every request\n"
           "  --wait            keep running when no board is attached at start\n"
           "  --rescan          find boards by listing the bus every second instead of\n"
           "                    by hotplug events\n";
}

}  // namespace usbd
