#include "load.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bench {

namespace {

// In the child of a threaded process: async-signal-safe calls only.
[[noreturn]] void busyChild(pid_t parent, unsigned limitSeconds) {
    // Killed with the thread that forked it; that thread may already be gone.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    // Ctrl+C reaches the whole process group; the default action ends us.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    setpriority(PRIO_PROCESS, 0, 19);
    alarm(limitSeconds);  // SIGALRM's default action ends the child
    volatile unsigned long spins = 0;
    for (;;) spins = spins + 1;
}

}  // namespace

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

BackgroundLoad::BackgroundLoad(unsigned limitSeconds) {
    const pid_t self = getpid();
    for (int i = 1; i < usableCores(); ++i) {
        const pid_t child = fork();
        if (child < 0) {
            error_ = std::string("fork: ") + std::strerror(errno);
            return;
        }
        if (child == 0) busyChild(self, limitSeconds);
        children_.push_back(child);
    }
}

BackgroundLoad::~BackgroundLoad() {
    for (pid_t child : children_) kill(child, SIGKILL);
    for (pid_t child : children_) {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace bench
