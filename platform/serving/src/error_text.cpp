/*
 * Turns a Win32 error number into a short phrase for log lines. An unlisted number, success
 * included, gives "error", so log lines print the number beside it. The phrases are string
 * literals that nobody has to free.
 */
#include "serving/error_text.h"

#include "ezusb/protocol.h"

namespace serving {

const char* win32ErrorText(uint32_t error) {
    switch (error) {
        case ezusb::kErrorInvalidFunction:
            return "invalid function";
        case ezusb::kErrorAccessDenied:
            return "access denied";
        case ezusb::kErrorNotEnoughMemory:
            return "out of memory";
        case ezusb::kErrorGenFailure:
            return "general failure";
        case ezusb::kErrorInvalidParameter:
            return "invalid parameter";
        case ezusb::kErrorSemTimeout:
            return "timeout";
        case ezusb::kErrorDeviceNotConnected:
            return "device not connected";
        default:
            return "error";
    }
}

}  // namespace serving
