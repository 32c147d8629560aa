// The lock that lets only one board server serve a device directory.
#pragma once

#include <string>

namespace board {

// Takes an exclusive flock() on dir/.server.lock and records our pid in it.
// Returns the held descriptor; throws std::runtime_error naming the directory
// (and the holder's pid when known) when another server holds it.
int acquireServerLock(const std::string& dir);

// Releases the lock; the file stays, since removing it would let two servers
// lock different files of the same name.
void releaseServerLock(int fd);

}  // namespace board
