// The one way both servers serve a board: a device directory taken once per
// server, then each board device on its socket there, with the fail-safe
// and the log attached.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "ezusb/board_device.h"
#include "ezusb/server.h"
#include "qm/result.h"
#include "serving/claims.h"
#include "serving/connection_cap.h"
#include "serving/directory_lock.h"
#include "serving/log.h"

namespace serving {

// The device directory as one server holds it: ezusb::deviceDirectory(),
// made when missing, checked, and locked against a second server of the
// same kind (dir/<lockFile>) for as long as this lives.
struct DeviceDirectory {
    std::string path;
    std::unique_ptr<DirectoryLock> lock;
};

// `server` names the kind in the error when another one holds the lock.
qm::Result<DeviceDirectory> takeDeviceDirectory(const std::string& lockFile,
                                                const std::string& server);

struct ServeOptions {
    // Connections served at once to each board; more are refused.
    size_t maxConnections = kDefaultMaxConnections;
    // When a board's last client has gone with its outputs enabled (a
    // program that died), they are disabled and cleared; this keeps them.
    // A claimed board is let go to its claim's safe word either way.
    bool keepOutputs = false;
    // Told of what the server does on its own: connections refused or
    // dropped, outputs disabled. Null: nothing is told.
    Log* log = nullptr;
    // What starts those lines for board n, so that they name it as the
    // server's other lines do; null: "EzUsb-<n>: ".
    std::function<std::string(int number)> linePrefix;
};

// Told of every request answered, on its serving thread, with the time it
// arrived. Must not block.
using RequestObserver = std::function<void(int number, const ezusb::Request&, const ezusb::Answer&,
                                           std::chrono::steady_clock::time_point received)>;

// One board device served on its socket.
class ServedDevice {
  public:
    // Tells the device it is no longer served, then removes the socket,
    // closes every connection and joins the serving threads.
    ~ServedDevice();
    ServedDevice(const ServedDevice&) = delete;
    ServedDevice& operator=(const ServedDevice&) = delete;

    int number() const { return server_->number(); }
    const std::string& path() const { return server_->path(); }
    size_t connectionCount() const { return server_->connectionCount(); }
    // Who claims the board now.
    ClaimState claim() const { return claims_->state(); }

  private:
    friend qm::Result<std::unique_ptr<ServedDevice>> serve(const std::string&, int,
                                                           ezusb::BoardDevice&, const ServeOptions&,
                                                           const std::set<int>&, RequestObserver);
    explicit ServedDevice(ezusb::BoardDevice& device) : device_(device) {}

    ezusb::BoardDevice& device_;
    std::atomic<int> number_{0};  // for the claims' log lines, before server_ is set
    std::unique_ptr<Claims> claims_;
    std::unique_ptr<ezusb::DeviceServer> server_;
};

// Pass as the number: the lowest that is not in `taken` and whose socket no
// other program serves (another kind of server may share the directory).
constexpr int kNextFreeNumber = -1;

// Serves `device` (which must outlive the result) as number `number` in
// `dir`, a directory taken as above; `observer`, when given, sees its
// requests.
qm::Result<std::unique_ptr<ServedDevice>> serve(const std::string& dir, int number,
                                                ezusb::BoardDevice& device,
                                                const ServeOptions& options,
                                                const std::set<int>& taken = {},
                                                RequestObserver observer = {});

}  // namespace serving
