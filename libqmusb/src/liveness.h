// Whether a board's socket has a server: a server killed with SIGKILL
// leaves its socket behind, and nobody listens on it.
#pragma once

#include <sys/types.h>

#include <string>

namespace qmusb {

enum class Served {
    yes,     // a server takes connections (or its backlog is full)
    stale,   // nobody listens: the connect is refused
    absent,  // no socket there (any more)
};

// Connects to the socket at `path`, sends nothing and lets go at once. *pid,
// when given, gets the server's process when it could be told (0 if not).
Served probeSocket(const std::string& path, pid_t* pid = nullptr);

}  // namespace qmusb
