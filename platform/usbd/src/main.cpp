// qmusb-usbd: serves boards attached over USB to the QuillmarUsb library, as
// the EZ-USB driver does on Windows: each board as \\.\EzUsb-<n>.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "bridge.h"
#include "options.h"
#include "qm/version.h"
#include "serving/log.h"
#include "serving/stop_signals.h"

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
    if (options.version) {
        std::puts("qmusb-usbd " QM_VERSION);
        return 0;
    }
    const int stopFd = serving::watchStopSignals();
    if (stopFd < 0) {
        std::fprintf(stderr, "qmusb-usbd: cannot watch signals: %s\n", std::strerror(errno));
        return 1;
    }

    // Its writer thread, like every thread, may be refused.
    std::unique_ptr<serving::Log> log;
    try {
        log = std::make_unique<serving::Log>();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "qmusb-usbd: cannot start the log: %s\n", e.what());
        return 1;
    }
    {
        usbd::Bridge bridge(options, *log);
        if (!bridge.start(&error)) {
            std::fprintf(stderr, "qmusb-usbd: %s\n", error.c_str());
            return 1;
        }
        bridge.run(stopFd);
    }
    log->line("qmusb-usbd: stopped");
    return 0;
}
