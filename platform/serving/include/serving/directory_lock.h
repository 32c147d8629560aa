// Only one server of a kind serves a device directory: two would hand out
// the same numbers. Each kind has a lock file of its own, so a bridge and a
// virtual board server may share a directory (neither serves a socket the
// other already serves).
#pragma once

#include <memory>
#include <string>

#include "qm/result.h"

namespace serving {

class DirectoryLock {
  public:
    // Takes an exclusive flock() on dir/<file> and records our pid in it.
    // The error says why not: "another <server> already serves <dir>
    // (process <pid>)" when one holds it.
    static qm::Result<std::unique_ptr<DirectoryLock>> take(const std::string& dir,
                                                           const std::string& file,
                                                           const std::string& server);
    // Lets go; the file stays, since removing it would let two servers lock
    // different files of the same name.
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

  private:
    explicit DirectoryLock(int fd) : fd_(fd) {}

    int fd_;
};

}  // namespace serving
