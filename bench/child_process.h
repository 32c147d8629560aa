// A program the benchmark starts beside itself (the dialog program, the
// board simulator), and the CPU time it has used.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// The calling process's environment with `name` set to `value`.
std::vector<std::string> environmentWith(const std::string& name, const std::string& value);

class ChildProcess {
  public:
    // Starts `path` with `args` and exactly `environment`; standard input is
    // /dev/null, standard output and error go to `logPath`. running() tells
    // whether it started.
    ChildProcess(const std::string& path, const std::vector<std::string>& args,
                 const std::vector<std::string>& environment, const std::string& logPath);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool running();
    // SIGTERM, SIGKILL if it is still there 5 s later; then reaps it.
    void stop();
    // User plus system CPU seconds used so far; negative when unreadable.
    double cpuSeconds() const;

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

}  // namespace bench
