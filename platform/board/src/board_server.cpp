// Serves virtual boards on the device directory, one DeviceServer per
// plugged board.
#include "board/board_server.h"

#include <shared_mutex>
#include <stdexcept>
#include <utility>

#include "ezusb/device_dir.h"
#include "serving/directory_lock.h"

namespace board {

BoardServer::BoardServer(ServingOptions options)
    : options_(std::move(options)), directory_(ezusb::deviceDirectory()) {
    std::string error;
    if (!ezusb::ensureDeviceDirectory(directory_, &error)) {
        throw std::runtime_error("cannot use device directory " + directory_ + ": " + error);
    }
    lock_ = std::make_unique<serving::DirectoryLock>(directory_, ".server.lock", "board server");
    if (!lock_->ok()) throw std::runtime_error(lock_->error());
}

BoardServer::~BoardServer() {
    std::lock_guard<std::mutex> change(changeMutex_);
    std::vector<std::unique_ptr<ezusb::DeviceServer>> servers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [number, entry] : entries_) {
            if (entry.server) {
                entry.board->setDetached(true);
                servers.push_back(std::move(entry.server));
            }
        }
    }
    servers.clear();
}

VirtualBoard& BoardServer::add(int number, const BoardConfig& config) {
    std::lock_guard<std::mutex> change(changeMutex_);
    if (number < 0) {
        throw std::invalid_argument("board number " + std::to_string(number) + " is negative");
    }
    if (has(number)) {
        throw std::invalid_argument("board " + std::to_string(number) + " is already present");
    }
    Entry entry;
    entry.board = std::make_unique<VirtualBoard>(config);
    entry.server = serve(number, entry.board.get());
    std::lock_guard<std::mutex> lock(mutex_);
    return *entries_.emplace(number, std::move(entry)).first->second.board;
}

std::unique_ptr<ezusb::DeviceServer> BoardServer::serve(int number, VirtualBoard* board) {
    board->setDetached(false);
    auto handler = [this, number, board](const ezusb::Request& request, ezusb::Answer& answer) {
        // One per serving thread: its buffers serve every request.
        thread_local LoggedRequest record;
        board->serve(request, &record, &answer);
        std::shared_ptr<const Observer> observer;
        {
            std::shared_lock<std::shared_mutex> lock(observerMutex_);
            observer = observer_;
        }
        if (observer && *observer) {
            (*observer)(number, record);
        }
    };
    ezusb::ServerOptions serverOptions;
    serverOptions.maxConnections = options_.maxConnections;
    serverOptions.log = options_.log;
    if (!options_.keepOutputs) {
        serverOptions.lastConnectionClosed = [board] {
            return board->disableOutputs() ? "last client gone, outputs disabled" : "";
        };
    }
    std::string error;
    auto server = ezusb::DeviceServer::start(directory_, number, handler, serverOptions, &error);
    if (!server) {
        throw std::runtime_error("cannot serve board " + std::to_string(number) + " at " +
                                 socketPath(number) + ": " + error);
    }
    return server;
}

BoardServer::Entry& BoardServer::entryLocked(int number) {
    auto found = entries_.find(number);
    if (found == entries_.end()) {
        throw std::out_of_range("no board " + std::to_string(number));
    }
    return found->second;
}

const BoardServer::Entry& BoardServer::entryLocked(int number) const {
    auto found = entries_.find(number);
    if (found == entries_.end()) {
        throw std::out_of_range("no board " + std::to_string(number));
    }
    return found->second;
}

VirtualBoard& BoardServer::board(int number) {
    std::lock_guard<std::mutex> lock(mutex_);
    return *entryLocked(number).board;
}

bool BoardServer::has(int number) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.count(number) != 0;
}

void BoardServer::unplug(int number) {
    std::lock_guard<std::mutex> change(changeMutex_);
    std::unique_ptr<ezusb::DeviceServer> server;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Entry& entry = entryLocked(number);
        // Detach first so a stalled request ends and the server's threads can join.
        entry.board->setDetached(true);
        server = std::move(entry.server);
    }
    server.reset();
}

void BoardServer::plug(int number) {
    std::lock_guard<std::mutex> change(changeMutex_);
    VirtualBoard* board;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Entry& entry = entryLocked(number);
        if (entry.server) {
            return;
        }
        board = entry.board.get();
    }
    auto server = serve(number, board);
    std::lock_guard<std::mutex> lock(mutex_);
    entryLocked(number).server = std::move(server);
}

bool BoardServer::plugged(int number) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entryLocked(number).server != nullptr;
}

size_t BoardServer::connectionCount(int number) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry& entry = entryLocked(number);
    return entry.server ? entry.server->connectionCount() : 0;
}

const std::string& BoardServer::directory() const {
    return directory_;
}

std::string BoardServer::socketPath(int number) const {
    return ezusb::socketPath(directory_, number);
}

void BoardServer::setObserver(std::function<void(int number, const LoggedRequest&)> observer) {
    auto shared = std::make_shared<const Observer>(std::move(observer));
    std::lock_guard<std::shared_mutex> lock(observerMutex_);
    observer_ = std::move(shared);
}

}  // namespace board
