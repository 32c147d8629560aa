#include "usb_board.h"

#include <climits>

namespace usbd {

namespace {

std::string openError(int rc) {
    switch (rc) {
        case LIBUSB_ERROR_ACCESS:
            return "no permission to open it; install the udev rule for its id (see the "
                   "README) or run as root";
        case LIBUSB_ERROR_NO_DEVICE:
            return "it went away while being opened";
        default:
            return std::string("cannot open it: ") + libusb_strerror(static_cast<libusb_error>(rc));
    }
}

std::string claimError(int rc, int number, bool kernelDriver) {
    const std::string name = "interface " + std::to_string(number);
    switch (rc) {
        case LIBUSB_ERROR_BUSY:
            return name + (kernelDriver ? " is held by a kernel driver that would not let go"
                                        : " is in use by another program");
        case LIBUSB_ERROR_ACCESS:
            return "no permission to claim " + name;
        case LIBUSB_ERROR_NO_DEVICE:
            return "it went away while " + name + " was being claimed";
        default:
            return "cannot claim " + name + ": " + libusb_strerror(static_cast<libusb_error>(rc));
    }
}

std::string interfaceList(const libusb_config_descriptor& config) {
    std::string list;
    for (int i = 0; i < config.bNumInterfaces; ++i) {
        if (config.interface[i].num_altsetting < 1) continue;
        if (!list.empty()) list += ", ";
        list += std::to_string(config.interface[i].altsetting[0].bInterfaceNumber);
    }
    return list.empty() ? "none" : list;
}

struct ConfigDeleter {
    void operator()(libusb_config_descriptor* config) const {
        libusb_free_config_descriptor(config);
    }
};

}  // namespace

std::unique_ptr<UsbBoard> UsbBoard::open(libusb_device* device, int interfaceNumber,
                                         std::string* error) {
    std::unique_ptr<UsbBoard> board(new UsbBoard);
    board->interface_ = interfaceNumber;

    libusb_config_descriptor* raw = nullptr;
    int rc = libusb_get_active_config_descriptor(device, &raw);
    if (rc != 0) {
        *error = rc == LIBUSB_ERROR_NOT_FOUND ? "it is not configured"
                                              : std::string("cannot read its configuration: ") +
                                                    libusb_strerror(static_cast<libusb_error>(rc));
        return nullptr;
    }
    std::unique_ptr<libusb_config_descriptor, ConfigDeleter> config(raw);
    const libusb_interface* found = nullptr;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& candidate = config->interface[i];
        if (candidate.num_altsetting > 0 &&
            candidate.altsetting[0].bInterfaceNumber == interfaceNumber) {
            found = &candidate;
        }
    }
    if (found == nullptr) {
        *error = "it has no interface " + std::to_string(interfaceNumber) +
                 " (its interfaces: " + interfaceList(*config) + ")";
        return nullptr;
    }

    rc = libusb_open(device, &board->handle_);
    if (rc != 0) {
        board->handle_ = nullptr;
        *error = openError(rc);
        return nullptr;
    }
    // With auto-detach, releasing the interface hands it back to the driver.
    libusb_set_auto_detach_kernel_driver(board->handle_, 1);
    board->detachedKernelDriver_ =
        libusb_kernel_driver_active(board->handle_, interfaceNumber) == 1;
    rc = libusb_claim_interface(board->handle_, interfaceNumber);
    if (rc != 0) {
        *error = claimError(rc, interfaceNumber, board->detachedKernelDriver_);
        return nullptr;
    }
    board->claimed_ = true;

    // An interface with one setting can only be in it; otherwise ask the
    // board, since someone may have selected another before us.
    const libusb_interface_descriptor* setting = &found->altsetting[0];
    if (found->num_altsetting > 1) {
        uint8_t current = 0;
        rc = libusb_control_transfer(
            board->handle_,
            LIBUSB_ENDPOINT_IN | LIBUSB_REQUEST_TYPE_STANDARD | LIBUSB_RECIPIENT_INTERFACE,
            LIBUSB_REQUEST_GET_INTERFACE, 0, static_cast<uint16_t>(interfaceNumber), &current, 1,
            kTransferLimitMs);
        if (rc != 1) {
            *error = "cannot read the alternate setting of interface " +
                     std::to_string(interfaceNumber) + ": " +
                     (rc < 0 ? libusb_strerror(static_cast<libusb_error>(rc)) : "no answer");
            return nullptr;
        }
        setting = nullptr;
        for (int i = 0; i < found->num_altsetting; ++i) {
            if (found->altsetting[i].bAlternateSetting == current) setting = &found->altsetting[i];
        }
        if (setting == nullptr) {
            *error = "interface " + std::to_string(interfaceNumber) +
                     " reports alternate setting " + std::to_string(current) +
                     ", which its descriptors do not have";
            return nullptr;
        }
    }
    board->alternate_ = setting->bAlternateSetting;
    for (int i = 0; i < setting->bNumEndpoints; ++i) {
        Pipe pipe;
        pipe.endpoint = setting->endpoint[i].bEndpointAddress;
        pipe.type = setting->endpoint[i].bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
        board->pipes_.push_back(pipe);
    }
    return board;
}

UsbBoard::~UsbBoard() {
    if (handle_ == nullptr) return;
    if (claimed_) libusb_release_interface(handle_, interface_);
    libusb_close(handle_);
}

Transfer UsbBoard::transfer(const Pipe& pipe, uint8_t* data, size_t length) {
    Transfer result;
    if (length > INT_MAX) {
        result.status = LIBUSB_ERROR_INVALID_PARAM;
        return result;
    }
    int moved = 0;
    const int size = static_cast<int>(length);
    if (pipe.type == LIBUSB_TRANSFER_TYPE_INTERRUPT) {
        result.status =
            libusb_interrupt_transfer(handle_, pipe.endpoint, data, size, &moved, kTransferLimitMs);
    } else {
        result.status =
            libusb_bulk_transfer(handle_, pipe.endpoint, data, size, &moved, kTransferLimitMs);
    }
    result.length = moved > 0 ? static_cast<size_t>(moved) : 0;
    if (result.status == LIBUSB_ERROR_PIPE) libusb_clear_halt(handle_, pipe.endpoint);
    return result;
}

Transfer UsbBoard::stringDescriptor(uint8_t index, uint16_t language, uint8_t* data,
                                    size_t length) {
    Transfer result;
    if (length > 0xFFFF) {
        result.status = LIBUSB_ERROR_INVALID_PARAM;
        return result;
    }
    const int rc =
        libusb_control_transfer(handle_, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                static_cast<uint16_t>((LIBUSB_DT_STRING << 8) | index), language,
                                data, static_cast<uint16_t>(length), kTransferLimitMs);
    if (rc < 0) {
        result.status = rc;
    } else {
        result.length = static_cast<size_t>(rc);
    }
    return result;
}

}  // namespace usbd
