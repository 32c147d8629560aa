// qmusb-usbd: serves boards attached over USB to the QuillmarUsb library, as
// the EZ-USB driver does on Windows: each board as \\.\EzUsb-<n>.
#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bridge.h"
#include "log.h"
#include "options.h"

namespace {

// Blocked before any thread starts, so only the signalfd sees them.
int watchStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
    return signalfd(-1, &set, SFD_CLOEXEC);
}

}  // namespace

int main(int argc, char** argv) {
    usbd::Options options;
    std::string error;
    if (!usbd::parseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "qmusb-usbd: %s\nRun 'qmusb-usbd --help' for the options.\n",
                     error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(usbd::usage(), stdout);
        return 0;
    }
    // A reader of our log that goes away must not stop us before cleanup.
    signal(SIGPIPE, SIG_IGN);
    const int stopFd = watchStopSignals();
    if (stopFd < 0) {
        std::fprintf(stderr, "qmusb-usbd: cannot watch signals: %s\n", std::strerror(errno));
        return 1;
    }

    usbd::Log log;
    {
        usbd::Bridge bridge(options, log);
        if (!bridge.start(&error)) {
            std::fprintf(stderr, "qmusb-usbd: %s\n", error.c_str());
            return 1;
        }
        bridge.run(stopFd);
    }
    log.line("qmusb-usbd: stopped");
    return 0;
}
