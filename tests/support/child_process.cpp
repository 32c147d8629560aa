/*
 * Starts a program with its standard streams on pipes or files, gathers what it writes, and
 * signals, waits for or kills it. Spawn collects the descriptors and hands the parent's ends to
 * ChildProcess once the start has succeeded. From then on pump moves bytes from the pipes into
 * output_ and errors_, and the methods that wait or return text go through it, so the child does
 * not stall on a full pipe meanwhile. reap collects the exit status once, after which pid_ is no
 * longer signalled.
 */
#include "child_process.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace support_test {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds down and stops at 0, so less than a millisecond left already counts as time run out.
int millisecondsLeft(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Argument and environment vectors as exec wants them; they point into
// `strings`, which must outlive them.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) result.push_back(s.data());
    // exec finds the end of the vector by this null.
    result.push_back(nullptr);
    return result;
}

// The file actions, and the pipe ends the parent keeps; closes what the
// child alone uses once it runs.
class Spawn {
  public:
    Spawn() { posix_spawn_file_actions_init(&actions_); }
    // The child's ends are closed here in every case: a write end left open in the parent would
    // keep its reads from reaching end of file. Parent's ends are still listed only if the start
    // failed.
    ~Spawn() {
        posix_spawn_file_actions_destroy(&actions_);
        for (int fd : childEnds_) close(fd);
        for (int fd : parentEnds_) close(fd);
    }

    // A pipe whose `childEnd` (0 read, 1 write) becomes the child's `target`;
    // returns the parent's end.
    int pipeTo(int target, int childEnd) {
        int fds[2];
        // Close-on-exec keeps the original descriptors out of the child; the dup2 copy at `target`
        // does not have the flag and stays open.
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        childEnds_.push_back(fds[childEnd]);
        // For pipeTo(STDOUT_FILENO, 1) the child gets the write end fds[1] and the parent keeps
        // fds[0].
        parentEnds_.push_back(fds[1 - childEnd]);
        posix_spawn_file_actions_adddup2(&actions_, fds[childEnd], target);
        return fds[1 - childEnd];
    }
    void open(int target, const char* path, int flags) {
        posix_spawn_file_actions_addopen(&actions_, target, path, flags, 0600);
    }
    // Actions run in the order they were added, so `from` must have been set up by an earlier one.
    void dup(int from, int target) { posix_spawn_file_actions_adddup2(&actions_, from, target); }

    // Takes argv by value because the pointers need strings that can be written to. A null
    // environment passes on this process's own.
    pid_t run(std::vector<std::string> argv, std::vector<std::string>* environment) {
        std::vector<char*> args = pointers(argv);
        std::vector<char*> envp;
        if (environment != nullptr) envp = pointers(*environment);
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, args[0], &actions_, nullptr, args.data(),
                                    environment != nullptr ? envp.data() : environ);
        // posix_spawnp returns the error number itself, so errno is not consulted.
        if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(rc));
        parentEnds_.clear();  // the caller owns them now
        return pid;
    }

  private:
    posix_spawn_file_actions_t actions_;
    std::vector<int> childEnds_;
    std::vector<int> parentEnds_;
};

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, ChildOptions options) {
    if (argv.empty()) throw std::runtime_error("no program to start");
    Spawn spawn;
    // Kept in locals until the start has succeeded; if something throws before that, Spawn closes
    // the pipes.
    int in = -1, out = -1, err = -1;
    if (options.pipeInput) {
        in = spawn.pipeTo(STDIN_FILENO, 0);
    } else {
        // Without an input pipe the child reads end of file at once and does not share the
        // parent's input.
        spawn.open(STDIN_FILENO, "/dev/null", O_RDONLY);
    }
    if (options.outputFile.empty()) {
        out = spawn.pipeTo(STDOUT_FILENO, 1);
        err = spawn.pipeTo(STDERR_FILENO, 1);
    } else {
        spawn.open(STDOUT_FILENO, options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
        // Sharing one open file means one offset, so the two streams do not overwrite each other.
        spawn.dup(STDOUT_FILENO, STDERR_FILENO);
    }
    pid_ = spawn.run(argv, options.environment ? &*options.environment : nullptr);
    in_ = in;
    out_ = out;
    err_ = err;
}

// Kills and collects a child that has not been reaped, so that no process or zombie outlives the
// object.
ChildProcess::~ChildProcess() {
    if (!reaped_) {
        kill(pid_, SIGKILL);
        reap(0);
    }
    closePipe(in_);
    closePipe(out_);
    closePipe(err_);
}

void ChildProcess::closePipe(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Repeats after partial writes and interruptions. On false, part of the text may already have been
// sent.
bool ChildProcess::send(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void ChildProcess::closeInput() {
    closePipe(in_);
}

// Waits up to waitMs, then takes at most 4096 bytes from each ready stream. True means that bytes
// arrived, so repeating pump(0) until it is false takes what is waiting now.
bool ChildProcess::pump(int waitMs) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (out_ < 0 && err_ < 0) {
        // Sleeps out the time when both streams are closed; the polling loop in wait would
        // otherwise spin.
        if (waitMs > 0) poll(nullptr, 0, waitMs);
        return false;
    }
    if (poll(fds, 2, waitMs) <= 0) return false;
    bool readAny = false;
    int* pipes[2] = {&out_, &err_};
    std::string* texts[2] = {&output_, &errors_};
    for (int i = 0; i < 2; ++i) {
        // Any event counts, a hang-up included, because read then returns the remaining bytes or
        // the end of file. poll skips negative descriptors.
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            texts[i]->append(buffer, static_cast<size_t>(n));
            readAny = true;
        } else if (n == 0 || errno != EINTR) {
            closePipe(*pipes[i]);  // the end of that stream
        }
    }
    return readAny;
}

// With WNOHANG, false means still running; with 0 it blocks until the child ends. The first check
// matters, since a collected pid may be given to another process.
bool ChildProcess::reap(int options) {
    if (reaped_) return true;
    int status = 0;
    pid_t done;
    while ((done = waitpid(pid_, &status, options)) < 0 && errno == EINTR) {
    }
    if (done != pid_) return false;
    reaped_ = true;
    // Death by signal becomes 128 plus its number, so SIGKILL (9) gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

// Returns the unread output up to the end of the line holding `text`, and moves past it. With
// "a\nready x\nb\n" and "ready", the match is at 2 and the line feed at 9, so "a\nready x\n" is
// returned and consumed_ becomes 10. A match without its line feed keeps waiting.
std::string ChildProcess::waitFor(const std::string& text, std::chrono::milliseconds limit) {
    const Clock::time_point end = Clock::now() + limit;
    for (;;) {
        const size_t at = output_.find(text, consumed_);
        const size_t lineEnd = at == std::string::npos ? at : output_.find('\n', at);
        if (lineEnd != std::string::npos) {
            std::string seen = output_.substr(consumed_, lineEnd + 1 - consumed_);
            consumed_ = lineEnd + 1;
            return seen;
        }
        const int left = millisecondsLeft(end);
        // Tested after the search, so the last bytes before the end are still looked at. An empty
        // result leaves consumed_ as it was.
        if (out_ < 0 || left == 0) return "";
        pump(left < 50 ? left : 50);
    }
}

// Everything received since the start, including what waitFor has already returned; it does not
// wait for more.
std::string ChildProcess::output() {
    while (pump(0)) {
    }
    return output_;
}

std::string ChildProcess::errors() {
    while (pump(0)) {
    }
    return errors_;
}

void ChildProcess::signal(int number) {
    if (!reaped_) kill(pid_, number);
}

// Returns the exit status, or -1 when the limit passes with the child still running.
int ChildProcess::wait(std::chrono::milliseconds limit) {
    const Clock::time_point end = Clock::now() + limit;
    // Its pipes stay drained, so it never blocks on a full one meanwhile.
    while (!reap(WNOHANG)) {
        const int left = millisecondsLeft(end);
        if (left == 0) return -1;
        // Short turns, because the end of the child need not wake poll when another process holds
        // its pipes.
        pump(left < 10 ? left : 10);
    }
    // What it wrote last; a process it left behind may hold the pipes open,
    // so this takes what is there and does not wait for their end.
    while (pump(0)) {
    }
    return status_;
}

// Asks with SIGTERM first and kills once the limit has passed. -1 tells that the kill was needed;
// for a child already reaped the stored status comes back at once.
int ChildProcess::stop(std::chrono::milliseconds limit) {
    signal(SIGTERM);
    const int status = wait(limit);
    if (status >= 0) return status;
    kill(pid_, SIGKILL);
    reap(0);
    return -1;
}

// Also collects a child that has just ended, so its status is kept for a later wait.
bool ChildProcess::running() {
    return !reap(WNOHANG);
}

std::vector<std::string> environmentWith(const std::string& name, const std::string& value) {
    std::vector<std::string> result;
    const std::string prefix = name + "=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // The "=" in the prefix keeps longer names that merely begin with `name`.
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) result.emplace_back(*entry);
    }
    result.push_back(prefix + value);
    return result;
}

std::string selfPath() {
    char path[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length; a failure
    // gives an empty string.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

}  // namespace support_test
