// A board the bridge serves: its USB side, its number and its device socket.
#pragma once

#include <libusb.h>

#include <memory>
#include <set>
#include <string>

#include "board_requests.h"
#include "location.h"
#include "options.h"
#include "serving/log.h"
#include "serving/serve.h"
#include "usb_board.h"

namespace usbd {

class ServedBoard {
  public:
    // Opens and claims `device` of `context` (the interface the options
    // name), then serves it on `dir` as the lowest number that is not in
    // `taken` and whose socket no other program serves (a virtual board
    // server may share the directory). `log` takes what the server does on its own, and
    // with --verbose a line per request; it must outlive the board.
    static qm::Result<std::unique_ptr<ServedBoard>> start(
        libusb_context* context, libusb_device* device, const UsbId& id, const Options& options,
        const std::string& dir, const std::set<int>& taken, serving::Log& log);

    // Removes the socket and closes its connections first, so no request is
    // still running when the interface is released.
    ~ServedBoard();
    ServedBoard(const ServedBoard&) = delete;
    ServedBoard& operator=(const ServedBoard&) = delete;

    int number() const { return served_->number(); }
    libusb_device* device() const { return device_; }
    // "EzUsb-0"
    std::string name() const;
    // "04b4:1004 (bus 1, port 2)"
    std::string description() const;
    // What was set up: "interface 0, pipes 0x02 0x86, kernel driver detached".
    std::string setup() const;

  private:
    ServedBoard() = default;

    libusb_device* device_ = nullptr;  // referenced for our life
    UsbId id_;
    Location location_;
    std::unique_ptr<UsbBoard> usb_;
    std::unique_ptr<BoardRequests> requests_;
    std::unique_ptr<serving::ServedDevice> served_;  // declared last: goes first
};

// A device description for boards that are not served: "04b4:1004 (bus 1, port 2)".
std::string describeDevice(const UsbId& id, const Location& location);

}  // namespace usbd
