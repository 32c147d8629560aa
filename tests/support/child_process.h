// A program run as a child process by a test or a benchmark: started from an
// argument vector (no shell), its output collected as it comes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace support_test {

using namespace std::chrono_literals;

struct ChildOptions {
    // The child's whole environment; this process's when unset.
    std::optional<std::vector<std::string>> environment;
    // Standard input on a pipe (send, closeInput); /dev/null otherwise.
    bool pipeInput = false;
    // Standard output and error both to this file, truncated; collected on
    // pipes (output, errors, waitFor) when empty.
    std::string outputFile;
};

class ChildProcess {
  public:
    // Starts argv[0] (a path, or a name looked up in PATH) with `argv`.
    // Throws std::runtime_error when it cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv, ChildOptions options = {});
    // Kills (SIGKILL) and reaps a child still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Writes to its standard input; false when it cannot take it all.
    bool send(const std::string& text);
    void closeInput();

    // Waits until standard output, after what earlier waits consumed, holds
    // `text` and the end of that line; consumes and returns the output up to
    // and including that line. Empty when it did not come within `limit`, or
    // the output ended without it.
    std::string waitFor(const std::string& text, std::chrono::milliseconds limit = 5s);
    // All of standard output, and of standard error, read so far.
    std::string output();
    std::string errors();

    void signal(int number);
    // Waits for it to end, reading its output meanwhile. Its exit status;
    // 128 + n when signal n ended it; -1 when it still runs after `limit`.
    int wait(std::chrono::milliseconds limit = 5s);
    // SIGTERM, then wait; SIGKILL when it is still there after `limit`.
    int stop(std::chrono::milliseconds limit = 5s);
    bool running();

  private:
    // Reads what the pipes hold, waiting up to `waitMs` for something to
    // come; true when it read anything.
    bool pump(int waitMs);
    bool reap(int options);
    void closePipe(int& fd);

    pid_t pid_ = -1;
    int status_ = -1;  // once reaped: as wait() reports it
    bool reaped_ = false;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string output_;
    std::string errors_;
    size_t consumed_ = 0;  // output_ before this is what waits consumed
};

// This process's environment with `name` set to `value`.
std::vector<std::string> environmentWith(const std::string& name, const std::string& value);

// The program file of this process, for a test binary that runs itself again.
std::string selfPath();

}  // namespace support_test
