/*
 * Makes SIGINT, SIGTERM and SIGHUP readable from a descriptor, which the caller owns and can poll
 * beside others.
 */
#include "serving/stop_signals.h"

#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace serving {

qm::Result<int> watchStopSignals() {
    signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // Blocked signals wait for the descriptor instead of ending the process. Threads inherit the
    // mask when they start, so this has to run before they do.
    const int refused = pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // pthread_sigmask returns its error; signalfd sets errno.
    const int fd = refused == 0 ? signalfd(-1, &set, SFD_CLOEXEC) : -1;
    if (fd < 0) {
        return qm::Error{std::string("cannot watch signals: ") +
                         std::strerror(refused != 0 ? refused : errno)};
    }
    return fd;
}

}  // namespace serving
