// One way for a test to run boards: a private runtime directory and a board
// server on it. Construct it before the test starts any thread, since it sets
// XDG_RUNTIME_DIR (setenv is not safe while other threads read the
// environment); the driver stand-in then finds the boards in this directory.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "board/board_server.h"
#include "board/faulty_device.h"

namespace board {

// A fresh directory under /tmp (mode 0700) set as XDG_RUNTIME_DIR for the
// object's life. The destructor restores the variable and removes the
// directory with everything in it. Also useful alone, to give a child
// process (qmusb-sim) its own device directory.
class RuntimeDir {
  public:
    RuntimeDir();
    ~RuntimeDir();
    RuntimeDir(const RuntimeDir&) = delete;
    RuntimeDir& operator=(const RuntimeDir&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::optional<std::string> previous_;
};

// The rig's steps throw std::runtime_error when they fail, so a test stops
// at the first.
class TestRig {
  public:
    TestRig();
    ~TestRig();

    // Adds and plugs board `n`, served through a FaultyDevice with no fault on.
    VirtualBoard& add(int n, BoardConfig config = {});
    // The faults of board `n`; throws std::out_of_range for a board never added.
    FaultyDevice& faults(int n) { return *faults_.at(n); }
    BoardServer& server() { return *server_; }
    const std::string& runtimeDir() const { return dir_.path(); }

  private:
    RuntimeDir dir_;                       // declared first: outlives the server
    std::map<int, FaultyDevice*> faults_;  // owned by the server
    std::unique_ptr<BoardServer> server_;
};

}  // namespace board
