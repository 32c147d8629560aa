// The load and unload hook: DllMain sees attach and detach, at dlclose and
// when the process ends, and no thread the library started is left running
// its code once it is unmapped.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// The log of one load with two workers, 36 bytes in all. The order is fixed: workers wait for the
// flag that detach sets after writing its line, and so report their end later.
const std::string kAllEvents = "attach\ndetach\nthread-end\nthread-end\n";

// Everything written to the pipe until all writers are gone, within 10 s.
std::string drain(int fd) {
    // Collects until end of file, which comes only when no process holds a write end any more. On
    // a timeout or an error the text so far is returned, and the caller's comparison fails on it.
    std::string text;
    const auto end = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd p = {fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) break;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

class UnloadHook : public ::testing::Test {
  protected:
    // The probe reads the variable when it is attached, so it must be set before the library is
    // loaded.
    void SetUp() override {
        ASSERT_EQ(pipe2(pipe_, O_CLOEXEC), 0);
        setenv("QM_PROBE_FD", std::to_string(pipe_[1]).c_str(), 1);
    }
    void TearDown() override {
        unsetenv("QM_PROBE_FD");
        if (pipe_[0] >= 0) close(pipe_[0]);
        if (pipe_[1] >= 0) close(pipe_[1]);
    }
    // Closes this process's write end first, as drain would otherwise see no end of file and use
    // up its 10 s. Call it once, after the library is finished with the descriptor.
    std::string events() {
        close(pipe_[1]);
        // Keeps TearDown from closing the same number again.
        pipe_[1] = -1;
        return drain(pipe_[0]);
    }

    int pipe_[2] = {-1, -1};
};

TEST_F(UnloadHook, DlcloseRunsDetachThenWaitsForTheLibrarysThreads) {
    void* library = dlopen(QM_HOOK_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto start = reinterpret_cast<int (*)(int)>(dlsym(library, "probe_start"));
    ASSERT_NE(start, nullptr);
    ASSERT_EQ(start(2), 1);

    const auto before = Clock::now();
    ASSERT_EQ(dlclose(library), 0);
    // Each worker sleeps 50 ms after it sees the stop flag, so a shorter dlclose cannot have
    // waited for them.
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(50)) << "did not wait";
    // RTLD_NOLOAD finds a library only if it is already loaded, so null shows that it is gone.
    EXPECT_EQ(dlopen(QM_HOOK_PROBE_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "still mapped";
    // Both threads had ended before dlclose returned.
    EXPECT_EQ(events(), kAllEvents);
}

// No workers are started here, so the log holds no thread-end lines.
TEST_F(UnloadHook, EachLoadAttachesAfresh) {
    for (int i = 0; i < 3; ++i) {
        void* library = dlopen(QM_HOOK_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        ASSERT_EQ(dlclose(library), 0);
    }
    EXPECT_EQ(events(), "attach\ndetach\nattach\ndetach\nattach\ndetach\n");
}

// Adds only the parameter interface, since UnloadHook already brings the Test base that
// TestWithParam would bring a second time.
class ProcessEnd : public UnloadHook, public ::testing::WithParamInterface<const char*> {};

TEST_P(ProcessEnd, RunsDetachAndJoinsTheThreads) {
    const std::string fd = "QM_PROBE_FD=" + std::to_string(pipe_[1]);
    char* const argv[] = {const_cast<char*>(QM_HOOK_EXIT_PROBE_PATH), const_cast<char*>(GetParam()),
                          nullptr};
    // The variable is the child's whole environment. Both vectors are built before the fork, so
    // the child need not allocate.
    char* const envp[] = {const_cast<char*>(fd.c_str()), nullptr};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        fcntl(std::atoi(fd.c_str() + 12), F_SETFD, 0);  // keep the pipe across exec
        execve(argv[0], argv, envp);
        // Leaves without running the test program's exit handlers in the child; 127 then fails the
        // status check.
        _exit(127);
    }
    // Read before waitpid, with a time limit, so that a hung child cannot block the test.
    const std::string seen = events();
    int status = 0;
    // Less than the full 36 bytes means something went wrong; the kill makes sure that waitpid
    // returns.
    if (seen.size() < kAllEvents.size()) kill(child, SIGKILL);  // hung
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(seen, kAllEvents);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Return from main, exit() in main, and exit() from a thread of the library.
INSTANTIATE_TEST_SUITE_P(Ends, ProcessEnd, ::testing::Values("return", "exit", "thread"));

}  // namespace
