/*
 * Builds a fake USB bus out of umockdev sysfs entries and device nodes. Plugging in a board
 * creates its emulation, picks an address and a sysfs path, attaches the ioctl handler to the node
 * and then adds the device from a text description; a hub takes the same path without a handler.
 * Unplugging ends the board's transfers, sends the remove event and deletes the entry, in that
 * order. The device list owns the boards until the testbed is destroyed, so references handed out
 * stay valid after an unplug.
 */
#include "usb_testbed.h"

#include <cstdio>
#include <stdexcept>

namespace usbd_test {

namespace {

// Names a device as the kernel does: bus 1 with ports {4, 2} gives "1-4.2". The first port follows
// the dash, later ones follow dots.
std::string portPath(uint8_t bus, const std::vector<uint8_t>& ports) {
    std::string name = std::to_string(bus) + "-";
    for (size_t i = 0; i < ports.size(); ++i) {
        name += (i == 0 ? "" : ".") + std::to_string(ports[i]);
    }
    return name;
}

// Two digits per byte and no separators, the form an H: line takes: {0x04, 0xb4} gives "04b4".
std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char byte[4];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        text += byte;
    }
    return text;
}

// Device nodes pad bus and address to three digits: 2 gives "002".
std::string three(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%03d", value);
    return text;
}

// A hub between the root and its children, so libusb sees the port chain.
std::vector<uint8_t> hubDescriptors() {
    return {18, 1, 0x00, 0x02, 9, 0,  1, 64, 0x6b, 0x1d, 0x02, 0x00, 0x00, 0x01, 0,
            0,  0, 1,    9,    2, 25, 0, 1,  1,    0,    0xE0, 0,    9,    4,    0,
            0,  1, 9,    0,    0, 0,  7, 5,  0x81, 3,    1,    0,    12};
}

}  // namespace

UsbTestbed::UsbTestbed() : testbed_(umockdev_testbed_new()) {
    if (!umockdev_in_mock_environment()) {
        throw std::runtime_error("the umockdev preload library is not loaded");
    }
}

UsbTestbed::~UsbTestbed() {
    // Boards still plugged in get their pending URBs ended first. The testbed goes next, and the
    // boards last, so the handlers it was given outlive it. Hubs have no board and are skipped.
    for (Device& device : devices_) {
        if (device.board && device.plugged) device.board->disconnect();
    }
    g_object_unref(testbed_);
    devices_.clear();
}

EmulatedBoard& UsbTestbed::plug(const EmulatedConfig& config) {
    auto board = std::make_unique<EmulatedBoard>(config);
    Device device;
    device.sysPath = add(config.bus, config.ports, board->descriptors(), board->handler());
    device.board = std::move(board);
    devices_.push_back(std::move(device));
    // The board lives on the heap, so this reference survives later growth of devices_.
    return *devices_.back().board;
}

void UsbTestbed::plugHub(uint8_t bus, const std::vector<uint8_t>& ports) {
    Device device;
    device.sysPath = add(bus, ports, hubDescriptors(), nullptr);
    devices_.push_back(std::move(device));
}

void UsbTestbed::unplug(EmulatedBoard& board) {
    for (Device& device : devices_) {
        // A hub's null board matches no argument, and a board already pulled out is passed over,
        // so a second unplug ends in the throw below.
        if (device.board.get() != &board || !device.plugged) continue;
        board.disconnect();
        // libusb needs the device's properties with the remove event, so the
        // event goes out before the entry is deleted.
        umockdev_testbed_uevent(testbed_, device.sysPath.c_str(), "remove");
        umockdev_testbed_remove_device(testbed_, device.sysPath.c_str());
        device.plugged = false;
        return;
    }
    throw std::invalid_argument("unplug: board is not plugged in");
}

std::string UsbTestbed::add(uint8_t bus, const std::vector<uint8_t>& ports,
                            const std::vector<uint8_t>& descriptors, UMockdevIoctlBase* handler) {
    // emplace inserts 2 only for a bus not seen before and otherwise returns the existing entry.
    // The first device on a bus gets 2, the next 3, whether or not the first is still plugged in.
    const int address = nextAddress_.emplace(bus, 2).first->second++;
    const std::string node = "bus/usb/" + three(bus) + "/" + three(address);
    // Each hub level nests in sysfs: .../usb1/1-4/1-4.2
    std::string path = "/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(bus);
    // Ports {4, 2} on bus 1 append "/1-4" and then "/1-4.2".
    for (size_t depth = 1; depth <= ports.size(); ++depth) {
        path += "/" + portPath(bus, std::vector<uint8_t>(ports.begin(), ports.begin() + depth));
    }
    if (handler != nullptr) {
        // Before the device appears, so its first open already reaches us.
        GError* error = nullptr;
        if (!umockdev_testbed_attach_ioctl(testbed_, ("/dev/" + node).c_str(), handler, &error)) {
            const std::string message = error != nullptr ? error->message : "unknown error";
            g_clear_error(&error);
            throw std::runtime_error("cannot attach the ioctl handler: " + message);
        }
    }
    // The doubled backslashes put a literal \n into the A: lines, which umockdev turns into the
    // newline that ends a sysfs attribute. The busnum and devnum attributes are plain numbers,
    // while BUSNUM and DEVNUM are padded.
    const std::string text =
        "P: " + path + "\nN: " + node +
        "\nE: SUBSYSTEM=usb\nE: DRIVER=usb\nE: DEVTYPE=usb_device"
        "\nE: BUSNUM=" +
        three(bus) + "\nE: DEVNUM=" + three(address) + "\nE: DEVNAME=/dev/" + node +
        "\nA: busnum=" + std::to_string(bus) + "\\n\nA: devnum=" + std::to_string(address) +
        "\\n\nA: bConfigurationValue=1\\n\nA: speed=480\\n\nH: descriptors=" + hex(descriptors) +
        "\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, text.c_str(), &error)) {
        const std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot add a USB device: " + message);
    }
    // The P: line leaves out "/sys", but the uevent and remove calls in unplug() take the full
    // path.
    return "/sys" + path;
}

}  // namespace usbd_test
