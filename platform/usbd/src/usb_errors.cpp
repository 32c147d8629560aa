/*
 * Turns a libusb error code into a Win32 one through a single stateless switch; every value
 * without a case of its own, 0 for success included, comes out as the general failure.
 */
#include "usb_errors.h"

#include <libusb.h>

#include "ezusb/protocol.h"

namespace usbd {

uint32_t win32Error(int libusbError) {
    switch (libusbError) {
        case LIBUSB_ERROR_NO_DEVICE:
            return ezusb::kErrorDeviceNotConnected;
        case LIBUSB_ERROR_TIMEOUT:
            return ezusb::kErrorSemTimeout;
        case LIBUSB_ERROR_INVALID_PARAM:
            return ezusb::kErrorInvalidParameter;
        case LIBUSB_ERROR_NO_MEM:
            return ezusb::kErrorNotEnoughMemory;
        case LIBUSB_ERROR_ACCESS:
            return ezusb::kErrorAccessDenied;
        default:
            return ezusb::kErrorGenFailure;
    }
}

}  // namespace usbd
