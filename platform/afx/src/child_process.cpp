// RunChild: a test's way to watch a process end.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "afx/testing.h"

extern char** environ;

namespace afx::testing {

namespace {

// A value of -1 marks an end as closed, so closing twice is harmless. O_CLOEXEC keeps the original
// ends out of the child, which gets only the dup2 copies on stdout and stderr.
struct Pipe {
    int read = -1;
    int write = -1;
    bool open() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    void closeRead() {
        if (read >= 0) close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) close(write);
        write = -1;
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
};

// Rounds down to whole milliseconds, so 0.4 ms left already counts as time up. The result is never
// negative, because poll would take a negative timeout as no limit.
int MillisecondsLeft(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

std::string SelfPath() {
    char path[PATH_MAX];
    // readlink adds no terminating null, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// One limit covers both the reading and the wait for the end. Both pipes are read in the same
// loop, since a child blocked on one full pipe would never finish writing to the other.
ChildResult RunChild(const std::vector<std::string>& argv, std::chrono::seconds limit) {
    ChildResult result;
    if (argv.empty()) return result;
    Pipe out, err;
    if (!out.open() || !err.open()) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the posix_spawn call.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] has to be a path. It returns the error number
    // instead of setting errno.
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end open, read can never report the end of the output.
    out.closeWrite();
    err.closeWrite();
    if (rc != 0) {
        result.errors = "posix_spawn failed: " + std::to_string(rc);
        return result;
    }

    // Reads both pipes until the child closes them or the time is up.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (out.read >= 0 || err.read >= 0) {
        const int left = MillisecondsLeft(end);
        if (left == 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // A pipe already closed has descriptor -1, which poll skips, leaving its revents at 0.
        pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
        const int ready = poll(fds, 2, left);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        Pipe* pipes[2] = {&out, &err};
        std::string* texts[2] = {&result.output, &result.errors};
        for (int i = 0; i < 2; ++i) {
            // A hang-up also sets revents. Reading then yields what is left in the pipe and
            // finally 0, which closes this end.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                pipes[i]->closeRead();
            }
        }
    }

    // A child can close its pipes before it ends (or leave a grandchild
    // holding them); wait for it, but not past the limit.
    int status = 0;
    for (;;) {
        // After a kill the wait may block, as the child is sure to end; before that it only looks,
        // so that the limit can be checked every 5 ms.
        const pid_t done = waitpid(pid, &status, result.timedOut ? 0 : WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return result;
        if (done == 0 && MillisecondsLeft(end) == 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
        } else if (done == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace afx::testing
