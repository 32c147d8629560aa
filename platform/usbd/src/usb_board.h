// One board as libusb sees it: the opened device, its claimed interface and
// the pipes of that interface's current alternate setting.
#pragma once

#include <libusb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qm/result.h"

namespace usbd {

// Every transfer to a board ends within this limit.
constexpr unsigned kTransferLimitMs = 1000;

// An endpoint of the claimed interface; pipe p is the p-th in descriptor order.
struct Pipe {
    uint8_t endpoint = 0;  // bEndpointAddress; bit 7 set for IN
    uint8_t type = 0;      // LIBUSB_TRANSFER_TYPE_*
    bool in() const { return (endpoint & LIBUSB_ENDPOINT_IN) != 0; }
};

struct Transfer {
    int status = 0;     // 0, or a LIBUSB_ERROR_* value
    size_t length = 0;  // bytes moved, also of a transfer that failed part way
};

class UsbBoard {
  public:
    // Opens `device` of `context`, claims interface `interfaceNumber`
    // (detaching a kernel driver bound to it; the driver gets it back when
    // the board is let go) and reads the pipes of its current alternate
    // setting.
    static qm::Result<std::unique_ptr<UsbBoard>> open(libusb_context* context,
                                                      libusb_device* device, int interfaceNumber);

    // Releases the interface and closes the device; harmless when it is gone.
    ~UsbBoard();
    UsbBoard(const UsbBoard&) = delete;
    UsbBoard& operator=(const UsbBoard&) = delete;

    const std::vector<Pipe>& pipes() const { return pipes_; }
    int interfaceNumber() const { return interface_; }
    int alternateSetting() const { return alternate_; }
    bool detachedKernelDriver() const { return detachedKernelDriver_; }

    // A bulk or interrupt transfer on `pipe` in its own direction, at most
    // kTransferLimitMs. A stalled endpoint is cleared again so the next
    // request can go through. Thread safe.
    Transfer transfer(const Pipe& pipe, uint8_t* data, size_t length);

    // GET_DESCRIPTOR for string `index` in `language`, at most `length`
    // (up to 65535) bytes, at most kTransferLimitMs. Thread safe.
    Transfer stringDescriptor(uint8_t index, uint16_t language, uint8_t* data, size_t length);

  private:
    UsbBoard() = default;

    // Submits `transfer` and handles libusb events until it has completed.
    Transfer await(libusb_transfer* transfer);
    // A control transfer on endpoint 0; the data stage goes to or from `data`.
    Transfer control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                     uint8_t* data, uint16_t length);

    libusb_context* context_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
    int interface_ = 0;
    int alternate_ = 0;
    bool claimed_ = false;
    bool detachedKernelDriver_ = false;
    std::vector<Pipe> pipes_;
};

}  // namespace usbd
