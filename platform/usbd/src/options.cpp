/*
 * Turns the command line into an Options value, or into a one-line error.
 * serving::parseCommandLine() walks argv with the option table and hands this program's own
 * options to the take callback, which checks each value and stores it; the shared options go to
 * options.common. What can only be judged once the whole line is read, such as a missing --device,
 * is checked after that.
 */
#include "options.h"

#include <cstdio>
#include <optional>

#include "qm/numbers.h"

namespace usbd {

namespace {

// 1 to 4 hex digits, as lsusb and the device descriptor show an id.
std::optional<uint16_t> parseHex16(const std::string& text) {
    // The length is checked apart from the value: "004b4" would fit in 16 bits but has five digits
    // and is refused.
    if (text.size() > 4) return std::nullopt;
    const std::optional<unsigned long> parsed = qm::parseUnsigned(text, 16, 0xFFFF);
    if (!parsed) return std::nullopt;
    return static_cast<uint16_t>(*parsed);
}

std::optional<UsbId> parseId(const std::string& text) {
    // Splits at the first colon; in "04b4:1004:1" the product part becomes "1004:1", which is too
    // long and is refused.
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::optional<uint16_t> vendor = parseHex16(text.substr(0, colon));
    const std::optional<uint16_t> product = parseHex16(text.substr(colon + 1));
    if (!vendor || !product) return std::nullopt;
    return UsbId{*vendor, *product};
}

// These have no letter, so they get codes from serving::kFirstOwnOption upwards, and the switch in
// parseOptions() tells them apart by these codes.
enum LongOnly { kWait = serving::kFirstOwnOption, kRescan };

const std::vector<option> kOptions = serving::optionTable({
    {"device", required_argument, nullptr, 'd'},
    {"interface", required_argument, nullptr, 'i'},
    {"verbose", no_argument, nullptr, 'v'},
    {"wait", no_argument, nullptr, kWait},
    {"rescan", no_argument, nullptr, kRescan},
});

}  // namespace

std::string idText(const UsbId& id) {
    char text[16];
    // Each id is 16 bits and so at most four digits: nine characters and the terminator fit in the
    // buffer.
    std::snprintf(text, sizeof text, "%04x:%04x", id.vendor, id.product);
    return text;
}

qm::Result<Options> parseOptions(int argc, char** argv) {
    Options options;
    bool interfaceGiven = false;
    // Writes straight into options through the captured reference, so options must stay alive
    // until parseCommandLine() returns. An error returned here names the offending value or
    // option.
    auto take = [&](int c, const std::string& value) -> qm::Status {
        switch (c) {
            case 'd': {
                const std::optional<UsbId> id = parseId(value);
                if (!id) {
                    return qm::Error{"bad device id '" + value +
                                     "': expected VID:PID in hex, as lsusb shows it (e.g. "
                                     "04b4:1004)"};
                }
                // A repeated id is dropped without an error, which keeps the list free of
                // duplicates and in the order given.
                bool known = false;
                for (const UsbId& other : options.devices) known = known || other == *id;
                if (!known) options.devices.push_back(*id);
                break;
            }
            case 'i': {
                // A flag is needed because interface 0 is both the default and a valid choice, so
                // the stored number cannot tell whether the option was given.
                if (interfaceGiven) return qm::Error{"--interface given twice"};
                // A USB interface number is a single byte in the descriptor, hence the limit of
                // 255.
                const std::optional<unsigned long> number = qm::parseUnsigned(value, 10, 255);
                if (!number) return qm::Error{"bad interface number '" + value + "' (0 to 255)"};
                options.interfaceNumber = static_cast<int>(*number);
                interfaceGiven = true;
                break;
            }
            case 'v':
                options.verbose = true;
                break;
            case kWait:
                options.wait = true;
                break;
            case kRescan:
                options.rescan = true;
                break;
        }
        return qm::Done{};
    };
    const qm::Status parsed =
        serving::parseCommandLine(argc, argv, "vh", kOptions, &options.common, take);
    if (!parsed) return qm::Error{parsed.error()};
    // Help and version requests pass without a device, so that each works as the only argument.
    if (options.devices.empty() && !options.common.help && !options.common.version) {
        return qm::Error{"no --device given: name the board's USB id, e.g. --device 04b4:1004"};
    }
    return options;
}

const char* usage() {
    // Defaults and limits are written out by hand here, so a change to one in Options must be
    // repeated in this text. The doubled backslashes print as \\.\EzUsb-0.
    return "usage: qmusb-usbd --device VID:PID [--device VID:PID ...] [--interface N]\n"
           "                  [--verbose] [--wait] [--rescan] [--keep-outputs]\n"
           "                  [--max-connections N]\n"
           "       qmusb-usbd --help | --version\n"
           "Serves the USB boards with these ids as \\\\.\\EzUsb-0, -1, ... to the\n"
           "QuillmarUsb library, numbered by bus and port; boards plugged in later take\n"
           "the lowest free number. Runs until interrupted (Ctrl+C).\n"
           "  --device VID:PID  USB vendor and product id in hex, as lsusb shows them\n"
           "  --interface N     the interface whose endpoints are the pipes (default 0)\n"
           "  --verbose         log every request\n"
           "  --wait            keep running when no board is attached at start\n"
           "  --rescan          find boards by listing the bus every second instead of\n"
           "                    by hotplug events\n"
           "  --keep-outputs    leave a board's outputs as they are when its last client\n"
           "                    goes (default: a board left with outputs enabled, as by\n"
           "                    a program that died, is disabled and cleared)\n"
           "  --max-connections N\n"
           "                    connections served at once per board, 1 to 4096\n"
           "                    (default 64); more are refused\n"
           "  --help            this text\n"
           "  --version         the program's version\n";
}

}  // namespace usbd
