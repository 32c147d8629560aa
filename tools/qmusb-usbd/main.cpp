// qmusb-usbd: serves boards attached over USB to the QuillmarUsb library, as
// the EZ-USB driver does on Windows: each board as \\.\EzUsb-<n>.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "bridge.h"
#include "options.h"
#include "serving/command_line.h"
#include "serving/log.h"

int main(int argc, char** argv) {
    usbd::Options options;
    int stopFd = -1;
    if (auto status = serving::startServer("qmusb-usbd", argc, argv, usbd::parseOptions,
                                           usbd::usage(), &options, &stopFd)) {
        return *status;
    }

    auto started = serving::Log::toStandardOutput();
    if (!started) {
        std::fprintf(stderr, "qmusb-usbd: %s\n", started.error().c_str());
        return 1;
    }
    std::unique_ptr<serving::Log>& log = started.value();
    {
        usbd::Bridge bridge(options, *log);
        const qm::Status started = bridge.start();
        if (!started) {
            std::fprintf(stderr, "qmusb-usbd: %s\n", started.error().c_str());
            return 1;
        }
        bridge.run(stopFd);
    }
    log->line("qmusb-usbd: stopped");
    return 0;
}
