/*
 * Puts a board on offer under a device number and takes it down again. A request goes to the
 * claims first, and to the device only when they do not answer it; the observer, if there is one,
 * is told of both kinds. The claims and the log callbacks are set up before the server starts,
 * because the server's callbacks reach them through plain pointers.
 */
#include "serving/serve.h"

#include <utility>

#include "ezusb/device_dir.h"
#include "ezusb/ioctl.h"
#include "qm/hot.h"
#include "qm/steady_now.h"
#include "serving/fail_safe.h"

namespace serving {

namespace {

// Numbers tried past the taken ones before giving up; far more than boards
// fit on a bench.
constexpr int kNumbersToTry = 256;

}  // namespace

qm::Result<DeviceDirectory> takeDeviceDirectory(const std::string& lockFile,
                                                const std::string& server) {
    DeviceDirectory taken;
    taken.path = ezusb::deviceDirectory();
    // The directory has to exist before a lock can be taken in it.
    const qm::Status made = ezusb::ensureDeviceDirectory(taken.path);
    if (!made) return qm::Error{"cannot use device directory " + taken.path + ": " + made.error()};
    auto lock = DirectoryLock::take(taken.path, lockFile, server);
    if (!lock) return qm::Error{lock.error()};
    taken.lock = std::move(lock.value());
    return taken;
}

ServedDevice::~ServedDevice() {
    device_.setServed(false);
    // A claimer waiting for the board is answered, so its thread can end; a
    // board unplugged or shut down writes no safe word.
    claims_->stop();
    // Ended here by hand, while the claims that its callbacks point to still exist.
    server_.reset();
}

qm::Result<std::unique_ptr<ServedDevice>> serve(const std::string& dir, int number,
                                                ezusb::BoardDevice& device,
                                                const ServeOptions& options,
                                                const std::set<int>& taken,
                                                RequestObserver observer) {
    std::unique_ptr<ServedDevice> served(new ServedDevice(device));
    ezusb::ServerOptions serverOptions;
    serverOptions.maxConnections = options.maxConnections;
    Log* const log = options.log;
    if (log != nullptr) {
        serverOptions.log = [log](const std::string& line) { log->line(line); };
    }
    // The number is not settled yet, so the claim log reads it through this pointer at each line.
    // The object lives on the heap, so the address stays good when its owning pointer is returned
    // to the caller.
    std::atomic<int>* const shownNumber = &served->number_;
    const auto linePrefix = options.linePrefix;
    Claims::LogLine claimLog;
    if (log != nullptr) {
        claimLog = [log, shownNumber, linePrefix](const std::string& line) {
            const int n = shownNumber->load();
            log->line((linePrefix ? linePrefix(n) : ezusb::deviceName(n) + ": ") + line);
        };
    }
    served->claims_ = std::make_unique<Claims>(device, std::move(claimLog));
    Claims* const claims = served->claims_.get();
    serverOptions.connectionClosed = [claims](uint64_t connection) { claims->closed(connection); };
    if (!options.keepOutputs) {
        serverOptions.lastConnectionClosed = [&device, claims] {
            return claims->leavesOutputs() ? std::string() : disableOutputs(device);
        };
    }
    // A fixed number gets a single attempt. Otherwise the search starts at 0 and skips the taken
    // numbers: with 0 and 1 taken it tries 2, and if another program serves 2, it goes on to 3.
    const bool next = number == kNextFreeNumber;
    int tried = next ? 0 : number;
    for (int attempt = 0; attempt < kNumbersToTry; ++attempt, ++tried) {
        if (next) {
            while (taken.count(tried) != 0) ++tried;
        }
        // Built afresh for each attempt, since it holds a copy of the number that the observer is
        // told.
        ezusb::Handler handler = [&device, claims, observer, tried](const ezusb::Request& request,
                                                                    ezusb::Answer& answer) QM_HOT {
            const auto received = qm::steadyNow();
            if (!claims->answer(request, &answer)) {
                ezusb::answerRequest(device, request, &answer);
                if (answer.ok && request.code == EZUSB_IOCTL_BULK_WRITE) claims->written();
            }
            if (observer) observer(tried, request, answer, received);
        };
        // Stored before the server starts, because a request may arrive and log a claim line
        // before start returns.
        served->number_.store(tried);
        if (options.linePrefix) serverOptions.logPrefix = options.linePrefix(tried);
        device.setServed(true);
        auto started = ezusb::DeviceServer::start(dir, tried, handler, serverOptions);
        if (started) {
            served->server_ = std::move(started.value());
            return served;
        }
        // On a failing return the destructor of `served` takes back setServed(true).
        if (!next || !started.failure().alreadyServed) {
            return qm::Error{"cannot serve " + ezusb::deviceName(tried) + ": " + started.error()};
        }
        // Another program serves this number; take the next.
    }
    return qm::Error{"no free device number below " + std::to_string(tried)};
}

}  // namespace serving
