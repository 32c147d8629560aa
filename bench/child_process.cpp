/*
 * Spawns a program with its own arguments, environment and log file, and follows it until it is
 * reaped. pid_ stays negative when the spawn fails, and reaped_ records that waitpid has collected
 * the child; both are checked before the pid is used, because the system may give a reaped number
 * to another process. stop relies on running to do the reaping, and the destructor calls stop.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace bench {

std::vector<std::string> environmentWith(const std::string& name, const std::string& value) {
    std::vector<std::string> result;
    const std::string prefix = name + "=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // The prefix ends in "=", so replacing PATH leaves an entry such as PATHEXT=x alone.
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) result.emplace_back(*entry);
    }
    result.push_back(prefix + value);
    return result;
}

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment,
                           const std::string& logPath) {
    std::vector<char*> argv;
    // The pointers refer to the caller's strings, which outlive the spawn call; the child gets its
    // own copy of them.
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order they were added, so standard output is already the log here
    // and both streams share one file offset.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        pid_ = pid;
    }
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    stop();
}

bool ChildProcess::running() {
    if (pid_ < 0 || reaped_) return false;
    int status;
    // WNOHANG makes waitpid return 0 while the child still runs; getting the pid back means it has
    // ended and is now reaped.
    if (waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
    return !reaped_;
}

void ChildProcess::stop() {
    if (!running()) return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (running()) {
        kill(pid_, SIGKILL);
        int status;
        // SIGKILL cannot be caught, so this wait may block without a deadline.
        waitpid(pid_, &status, 0);
        reaped_ = true;
    }
}

double ChildProcess::cpuSeconds() const {
    if (pid_ < 0 || reaped_) return -1;
    std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    if (!std::getline(file, line)) return -1;
    // Fields after the command name, which may itself hold spaces: state is
    // field 3, utime 14 and stime 15.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14) utime = std::stoull(field);
        if (n == 15) stime = std::stoull(field);
    }
    // Converts clock ticks to seconds: 250 user and 50 system ticks at 100 per second give 3.0.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace bench
