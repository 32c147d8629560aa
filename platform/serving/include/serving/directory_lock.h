// Only one server of a kind serves a device directory: two would hand out
// the same numbers. Each kind has a lock file of its own, so a bridge and a
// virtual board server may share a directory (neither serves a socket the
// other already serves).
#pragma once

#include <string>

namespace serving {

class DirectoryLock {
  public:
    // Takes an exclusive flock() on dir/<file> and records our pid in it.
    // On failure ok() is false and error() says why: "another <server>
    // already serves <dir> (process <pid>)" when one holds it.
    DirectoryLock(const std::string& dir, const std::string& file, const std::string& server);
    // Lets go; the file stays, since removing it would let two servers lock
    // different files of the same name.
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }

  private:
    int fd_ = -1;
    std::string error_;
};

}  // namespace serving
