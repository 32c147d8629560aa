#include "error_codes.h"

#include <cerrno>

#include "ezusb/protocol.h"

namespace win32::detail {

namespace {

// A shortage of memory or descriptors, or a refusal: the same value at open
// and on a request.
bool sharedError(int err, DWORD* value) {
    switch (err) {
        case EACCES:
        case EPERM:
            *value = ERROR_ACCESS_DENIED;
            return true;
        case ENOMEM:
        case ENOBUFS:
        case EMFILE:
        case ENFILE:
            *value = ERROR_NOT_ENOUGH_MEMORY;
            return true;
        default:
            return false;
    }
}

}  // namespace

DWORD openError(const ezusb::Result& result) {
    DWORD value;
    if (sharedError(result.error, &value)) return value;
    // Anything else means no board there.
    return ERROR_FILE_NOT_FOUND;
}

DWORD requestError(const ezusb::Result& result) {
    switch (result.cause) {
        case ezusb::Failure::none:
            return ERROR_SUCCESS;
        case ezusb::Failure::answered:
            return ezusb::answerCode(result.error);
        case ezusb::Failure::timeout:
            return ERROR_SEM_TIMEOUT;
        case ezusb::Failure::closed:
        case ezusb::Failure::failed:
            return ERROR_DEVICE_NOT_CONNECTED;
        case ezusb::Failure::malformed:
        case ezusb::Failure::stray:
            return ERROR_GEN_FAILURE;
        default:
            break;
    }
    DWORD value;
    if (sharedError(result.error, &value)) return value;
    return ERROR_GEN_FAILURE;
}

}  // namespace win32::detail
