// The one place where socket failures become the client's results.
#pragma once

#include "ezusb/client.h"
#include "socket_io.h"

namespace ezusb::detail {

enum class Stage {
    connect,   // opening a device: anything but a shortage means no board there
    transfer,  // a request on an open connection
};

// The result of errno `err` at `stage`.
Result failed(int err, Stage stage);

// The result of a failed transfer: a stalled peer, a peer that went away,
// or errno `err`.
Result failed(Io outcome, int err);

}  // namespace ezusb::detail
