// The one place where the driver client's results become Win32 error values.
#pragma once

#include <windows.h>

#include "ezusb/client.h"

namespace win32::detail {

// CreateFileA's last error for a failed open.
DWORD openError(const ezusb::Result& result);

// DeviceIoControl's last error for a failed request.
DWORD requestError(const ezusb::Result& result);

}  // namespace win32::detail
