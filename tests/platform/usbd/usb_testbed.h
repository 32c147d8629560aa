// An emulated USB bus (umockdev) for the bridge's tests: boards and hubs are
// plugged in and out as sysfs entries and device nodes, with the uevents that
// libusb's hotplug monitor listens for.
//
// Needs the umockdev preload library (the test main re-executes itself under
// it). Construct before any thread starts: it sets UMOCKDEV_DIR, which child
// processes (the bridge) inherit.
#pragma once

#include <umockdev.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulated_board.h"

namespace usbd_test {

class UsbTestbed {
  public:
    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    // Plugs a board in at config.bus / config.ports. A hub on the way must be
    // plugged first.
    EmulatedBoard& plug(const EmulatedConfig& config);
    void plugHub(uint8_t bus, const std::vector<uint8_t>& ports);
    // Pulls the board out: its URBs end, its uevent goes out, its sysfs entry
    // goes. The object stays valid (records can still be read).
    void unplug(EmulatedBoard& board);

  private:
    struct Device {
        std::string sysPath;  // "/sys/devices/..."
        std::unique_ptr<EmulatedBoard> board;
        bool plugged = true;
    };

    std::string add(uint8_t bus, const std::vector<uint8_t>& ports,
                    const std::vector<uint8_t>& descriptors, UMockdevIoctlBase* handler);

    UMockdevTestbed* testbed_ = nullptr;
    std::map<uint8_t, int> nextAddress_;  // per bus; addresses are never reused
    std::vector<Device> devices_;
};

}  // namespace usbd_test
