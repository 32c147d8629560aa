// Ctrl+C, SIGTERM and SIGHUP (a closed terminal or SSH session) end a
// command through its own loop, so the board is always let go cleanly: the
// handler only sets a flag and makes a descriptor readable, which the loops
// wait on beside the board's.
#pragma once

#include <chrono>

namespace qmcli {

// SIGINT, SIGTERM and SIGHUP stop; a second one ends the program at once,
// unless outputs are held (see holdOutputs). SIGPIPE is ignored, so a
// reader that goes away shows as a failed write.
void installStopHandlers();

// While true, later stop signals only say that the let-go goes on: a
// program that drives outputs ends after disabling them, never before.
void holdOutputs(bool held);

bool stopRequested();

// Readable once a stop came, for poll() beside other descriptors.
int stopFd();

enum class Wait { kReady, kTimedOut, kStopped };

// Waits until `fd` is readable (-1: none, only the time and a stop count),
// at most `timeout` (negative: no limit).
Wait waitReadable(int fd, std::chrono::milliseconds timeout);

// Sleeps for `duration`; false when a stop came first.
bool sleepUnlessStopped(std::chrono::milliseconds duration);

}  // namespace qmcli
