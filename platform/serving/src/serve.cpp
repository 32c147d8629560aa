#include "serving/serve.h"

#include <utility>

#include "ezusb/device_dir.h"
#include "serving/fail_safe.h"

namespace serving {

namespace {

// Numbers tried past the taken ones before giving up; far more than boards
// fit on a bench.
constexpr int kNumbersToTry = 256;

}  // namespace

Result<DeviceDirectory> takeDeviceDirectory(const std::string& lockFile,
                                            const std::string& server) {
    DeviceDirectory taken;
    taken.path = ezusb::deviceDirectory();
    std::string error;
    if (!ezusb::ensureDeviceDirectory(taken.path, &error)) {
        return Error{"cannot use device directory " + taken.path + ": " + error};
    }
    auto lock = DirectoryLock::take(taken.path, lockFile, server);
    if (!lock) return Error{lock.error()};
    taken.lock = std::move(lock.value());
    return taken;
}

ServedDevice::~ServedDevice() {
    device_.setServed(false);
    server_.reset();
}

Result<std::unique_ptr<ServedDevice>> serve(const std::string& dir, int number,
                                            ezusb::BoardDevice& device, const ServeOptions& options,
                                            const std::set<int>& taken) {
    std::unique_ptr<ServedDevice> served(new ServedDevice(device));
    ezusb::ServerOptions serverOptions;
    serverOptions.maxConnections = options.maxConnections;
    if (Log* log = options.log) {
        serverOptions.log = [log](const std::string& line) { log->line(line); };
    }
    if (!options.keepOutputs) {
        serverOptions.lastConnectionClosed = [&device] { return disableOutputs(device); };
    }
    const auto observer = options.observer;
    const bool next = number == kNextFreeNumber;
    int tried = next ? 0 : number;
    for (int attempt = 0; attempt < kNumbersToTry; ++attempt, ++tried) {
        if (next) {
            while (taken.count(tried) != 0) ++tried;
        }
        ezusb::Handler handler = [&device, observer, tried](const ezusb::Request& request,
                                                            ezusb::Answer& answer) {
            const auto received = std::chrono::steady_clock::now();
            ezusb::answerRequest(device, request, &answer);
            if (observer) observer(tried, request, answer, received);
        };
        device.setServed(true);
        std::string error;
        ezusb::DeviceServer::Failure failure;
        served->server_ =
            ezusb::DeviceServer::start(dir, tried, handler, serverOptions, &error, &failure);
        if (served->server_) return served;
        if (!next || failure != ezusb::DeviceServer::Failure::alreadyServed) {
            return Error{"cannot serve " + ezusb::deviceName(tried) + ": " + error};
        }
        // Another program serves this number; take the next.
    }
    return Error{"no free device number below " + std::to_string(tried)};
}

}  // namespace serving
