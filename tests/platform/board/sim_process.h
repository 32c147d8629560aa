// qmusb-sim run as a child process, its standard streams on pipes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace board_test {

class SimProcess {
  public:
    // Starts the program with these arguments; the child inherits the
    // environment (so XDG_RUNTIME_DIR picks its device directory).
    explicit SimProcess(const std::vector<std::string>& args);
    ~SimProcess();  // kills and reaps a child still running

    void send(const std::string& text);
    void closeInput();
    // Waits until stdout holds `text` after what earlier waits consumed;
    // returns the output up to and including that line. Empty on time-out.
    std::string waitFor(const std::string& text,
                        std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Everything read from stdout so far.
    const std::string& output() const { return out_; }
    std::string errorOutput();

    void signal(int number);
    // Exit status, or -1 when it has not exited within the limit; 128 + n for
    // a death by signal n.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(5));
    bool running();

  private:
    bool readSome(int fd, std::string* into, int timeoutMs);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    size_t consumed_ = 0;
    std::string err_;
    int status_ = -1;
};

// Runs to completion with stdin closed; returns the exit status and stderr.
int runSim(const std::vector<std::string>& args, std::string* errorOutput);

}  // namespace board_test
