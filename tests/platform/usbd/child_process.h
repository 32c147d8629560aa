// A program run as a child process (qmusb-usbd, qmusb-sim), its output
// collected as it comes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace usbd_test {

using namespace std::chrono_literals;

class ChildProcess {
  public:
    // Starts `program` with `args`, in this process's environment (device
    // directory, umockdev testbed), standard input from /dev/null.
    ChildProcess(const std::string& program, const std::vector<std::string>& args);
    // Kills it if it is still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits for a line of standard output holding `text`, looking at lines
    // after the last one found; true when it came within `limit`.
    bool waitForLine(const std::string& text, std::chrono::milliseconds limit = 5s);
    // Exit status, or -1 when it is still running after `limit` (or died of
    // a signal).
    int waitExit(std::chrono::milliseconds limit = 5s);
    // SIGTERM, then waitExit.
    int stop(std::chrono::milliseconds limit = 5s);

    std::string output();  // all standard output so far
    std::string errors();  // all standard error so far

  private:
    // Reads what is there, waiting at most `waitMs`.
    void pump(int waitMs);

    pid_t pid_ = -1;
    int status_ = -2;  // -2: running
    int out_ = -1;
    int err_ = -1;
    std::string output_;
    std::string errors_;
    size_t searched_ = 0;  // output_ before this is already matched
};

// qmusb-usbd, as built with the tests.
class BridgeProcess : public ChildProcess {
  public:
    explicit BridgeProcess(const std::vector<std::string>& args)
        : ChildProcess(QMUSB_USBD_PATH, args) {}
};

}  // namespace usbd_test
