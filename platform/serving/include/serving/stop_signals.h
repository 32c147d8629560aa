// How a server is stopped: SIGINT, SIGTERM and SIGHUP end it through its
// main loop, so its sockets are always removed and its boards let go.
#pragma once

#include "qm/result.h"

namespace serving {

// Blocks the stop signals in the calling thread and returns a signalfd that
// becomes readable when one arrives. Call it
// before any thread starts, so every thread inherits the mask and only the
// signalfd sees them. Also ignores SIGPIPE: a reader of our output that
// goes away must not end us before the cleanup.
qm::Result<int> watchStopSignals();

}  // namespace serving
