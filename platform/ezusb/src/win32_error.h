// The one place where socket failures become Win32 error values.
#pragma once

#include <cstdint>

#include "ezusb/client.h"
#include "socket_io.h"

namespace ezusb::detail {

enum class Stage {
    connect,   // opening a device: anything but a refusal means no board there
    transfer,  // a request on an open connection
};

// Win32 error for an errno value at `stage`.
uint32_t win32Error(int err, Stage stage);

// Win32 error for a failed transfer: a stalled peer, a peer that went away,
// or errno `err`.
uint32_t win32Error(Io outcome, int err);

// The cause beside those values: of errno `err` at `stage`, and of a failed
// transfer.
Failure failureOf(int err, Stage stage);
Failure failureOf(Io outcome, int err);

}  // namespace ezusb::detail
