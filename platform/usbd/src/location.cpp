/*
 * Turns a device's bus number and port chain into a value that can be compared, sorted and
 * printed.
 */
#include "location.h"

namespace usbd {

std::string Location::text() const {
    std::string path;
    for (uint8_t port : ports) {
        if (!path.empty()) path += '.';
        path += std::to_string(port);
    }
    return "bus " + std::to_string(bus) + ", port " + (path.empty() ? "none" : path);
}

bool operator<(const Location& a, const Location& b) {
    if (a.bus != b.bus) return a.bus < b.bus;
    // Vectors compare element by element and a prefix sorts first, so a hub comes before the
    // boards plugged into it.
    return a.ports < b.ports;
}

bool operator==(const Location& a, const Location& b) {
    return a.bus == b.bus && a.ports == b.ports;
}

Location locationOf(libusb_device* device) {
    Location location;
    location.bus = libusb_get_bus_number(device);
    // USB allows at most 7 tiers below the root hub.
    uint8_t ports[8];
    const int count = libusb_get_port_numbers(device, ports, sizeof ports);
    // Zero or an error code leaves ports empty, which text() prints as "none".
    if (count > 0) location.ports.assign(ports, ports + count);
    return location;
}

}  // namespace usbd
