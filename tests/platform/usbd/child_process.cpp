/*
 * Starts a program with its standard output and error on two pipes and gathers both into strings.
 * Nothing reads in the background: the strings grow only inside pump, which the waiting calls and
 * the output getters run. status_ stays -2 until waitForLine or waitExit has reaped the child, and
 * stop and the destructor send a signal only while it holds that value, so the pid still belongs
 * to this child.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace usbd_test {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 do not carry close-on-exec, so the child keeps descriptors 1 and 2
    // while the original pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // If the parent kept these write ends open, the pipes would never report a hang-up after the
    // child is gone.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (rc != 0) {
        pid_ = -1;
        close(out_);
        close(err_);
        throw std::runtime_error("cannot start " + program);
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && status_ == -2) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
}

void ChildProcess::pump(int waitMs) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(fds, 2, waitMs) <= 0) return;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
        // At most 4096 bytes per pipe and call. After a hang-up with nothing left, read returns 0
        // and the strings stay as they are.
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) (i == 0 ? output_ : errors_).append(buffer, static_cast<size_t>(n));
    }
}

bool ChildProcess::waitForLine(const std::string& text, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        // Only lines already ended by a newline are searched. searched_ moves on a match alone, so
        // lines passed over are scanned again by the next call.
        for (size_t start = searched_, stop;
             (stop = output_.find('\n', start)) != std::string::npos; start = stop + 1) {
            if (output_.substr(start, stop - start).find(text) != std::string::npos) {
                searched_ = stop + 1;
                return true;
            }
        }
        if (Clock::now() >= end) return false;
        if (status_ != -2) {
            // Gone: what it wrote is all there will be.
            const size_t before = output_.size();
            pump(0);
            if (output_.size() == before) return false;
            continue;
        }
        pump(20);
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    }
}

int ChildProcess::waitExit(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (status_ == -2) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = status;
            break;
        }
        if (Clock::now() >= end) return -1;
        pump(20);
    }
    // Everything it wrote is in the pipes now.
    for (int i = 0; i < 100; ++i) {
        const size_t before = output_.size() + errors_.size();
        pump(0);
        if (output_.size() + errors_.size() == before) break;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

int ChildProcess::stop(std::chrono::milliseconds limit) {
    if (status_ == -2) kill(pid_, SIGTERM);
    return waitExit(limit);
}

std::string ChildProcess::output() {
    pump(0);
    return output_;
}

std::string ChildProcess::errors() {
    pump(0);
    return errors_;
}

}  // namespace usbd_test
