// The words the servers' log lines use for the Win32 errors of the driver
// protocol.
#pragma once

#include <cstdint>

namespace serving {

// "device not connected", "timeout", ...; "error" for one without words.
const char* win32ErrorText(uint32_t error);

}  // namespace serving
