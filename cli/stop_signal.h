// Ctrl+C and SIGTERM end a command through its own loop, so the board is
// always closed: the handler only sets a flag, which the loops check.
#pragma once

#include <chrono>

namespace qmusb {

// SIGINT and SIGTERM set the flag; a second one ends the program at once.
// SIGPIPE is ignored, so a reader that goes away shows as a failed write.
void installStopHandlers();

bool stopRequested();
void requestStop();

// Sleeps for `duration` in short steps; false when a stop came first.
bool sleepUnlessStopped(std::chrono::milliseconds duration);

}  // namespace qmusb
