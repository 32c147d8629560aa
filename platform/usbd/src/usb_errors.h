// The one place where libusb results become the Win32 errors the driver
// protocol carries.
#pragma once

#include <cstdint>

namespace usbd {

// Win32 error for a failed transfer (a LIBUSB_ERROR_* value): device gone
// 1167, time-out 121, bad argument 87, out of memory 8, access denied 5,
// anything else (a stall, an overflow, an I/O error) 31.
uint32_t win32Error(int libusbError);

}  // namespace usbd
