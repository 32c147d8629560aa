/*
 * Runs the simulator as a child process with its standard streams on three pipes, so that a test
 * can type commands, wait for lines and collect the exit status. No thread reads in the
 * background: waitFor and wait pull stdout into out_, and errorOutput pulls stderr into err_.
 * waitFor moves consumed_ forward through out_, so successive waits must name lines in the order
 * in which they are printed. status_ stays negative until wait has reaped the child, and wait,
 * running and the destructor go by it.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace board_test {

namespace {

// O_CLOEXEC keeps the raw pipe ends out of the spawned program; the copies dup2 makes on 0, 1 and
// 2 lose the flag and survive. Otherwise the child would hold the write end of its own stdin and
// never see end of input.
void makePipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
}

}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    makePipe(in);
    makePipe(out);
    makePipe(err);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> all = {QMUSB_SIM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of `all`, so `all` must stay unchanged until posix_spawn has
    // returned.
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, QMUSB_SIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop the child's ends: while it held out[1], the read end would never report
    // the hang-up that waitFor looks for.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_fd_ = out[0];
    err_fd_ = err[0];
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " QMUSB_SIM_PATH);
    }
}

SimProcess::~SimProcess() {
    // Once wait has reaped the child, the system may give its pid to another process, so a known
    // status rules out the kill.
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_fd_, err_fd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void SimProcess::send(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void SimProcess::closeInput() {
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
}

bool SimProcess::readSome(int fd, std::string* into, int timeoutMs) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) {
        return false;
    }
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        return false;
    }
    into->append(buffer, static_cast<size_t>(n));
    return true;
}

std::string SimProcess::waitFor(const std::string& text, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        size_t at = out_.find(text, consumed_);
        if (at != std::string::npos) {
            size_t end = out_.find('\n', at);
            // Takes the rest of the matching line: with "a\nbcd\n" unconsumed, waiting for "c"
            // returns all six characters. A line whose end has not arrived yet is cut at what is
            // there.
            end = end == std::string::npos ? out_.size() : end + 1;
            std::string seen = out_.substr(consumed_, end - consumed_);
            consumed_ = end;
            return seen;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return "";
        }
        if (!readSome(out_fd_, &out_, static_cast<int>(left.count()))) {
            // Closed output: nothing more can come.
            pollfd p = {out_fd_, POLLIN, 0};
            // A hang-up with POLLIN still set means that unread bytes remain, so the loop goes on
            // until they are taken.
            if (poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN)) {
                return "";
            }
        }
    }
}

std::string SimProcess::errorOutput() {
    while (readSome(err_fd_, &err_, 0)) {
    }
    return err_;
}

void SimProcess::signal(int number) {
    kill(pid_, number);
}

int SimProcess::wait(std::chrono::milliseconds limit) {
    if (status_ >= 0) {
        return status_;
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // A death by SIGKILL, signal 9, gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // Collect what it printed last.
            while (readSome(out_fd_, &out_, 0)) {
            }
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
        // Keep its pipes drained so it never blocks on output while we wait.
        if (!readSome(out_fd_, &out_, 10)) {
            usleep(10000);
        }
        errorOutput();
    }
}

bool SimProcess::running() {
    return wait(std::chrono::milliseconds(0)) < 0;
}

int runSim(const std::vector<std::string>& args, std::string* errorOutput) {
    SimProcess sim(args);
    sim.closeInput();
    int status = sim.wait();
    *errorOutput = sim.errorOutput();
    return status;
}

}  // namespace board_test
