// Serves virtual boards on the device directory, one DeviceServer per
// plugged board, each answering through its board's firmware.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "board/virtual_board.h"
#include "ezusb/server.h"
#include "serving/connection_cap.h"

namespace serving {
class DirectoryLock;
}

namespace board {

struct ServingOptions {
    // Connections served at once to each board; more are refused.
    size_t maxConnections = serving::kDefaultMaxConnections;
    // When a board's last client has gone with its outputs enabled (a
    // program that died), they are disabled and cleared; this keeps them.
    bool keepOutputs = false;
    // Told of what the servers do on their own: connections refused or
    // dropped, outputs disabled. Called on serving threads; must not block.
    std::function<void(const std::string&)> log;
};

class BoardServer {
  public:
    // Uses ezusb::deviceDirectory() as it is now; creates it when missing.
    // Throws std::runtime_error with a clear message when the directory is
    // unsafe or a server already serves it. Holds D/.server.lock (flock) for
    // its whole life; that is how a second server, in this process or
    // another, knows to refuse.
    explicit BoardServer(ServingOptions options = ServingOptions());
    ~BoardServer();
    BoardServer(const BoardServer&) = delete;
    BoardServer& operator=(const BoardServer&) = delete;

    // Adds and plugs board `number` (0 and up). Throws std::invalid_argument
    // when negative or already present, std::runtime_error when its socket
    // cannot be served.
    VirtualBoard& add(int number, const BoardConfig& config = BoardConfig());
    // Throws std::out_of_range for a board never added.
    VirtualBoard& board(int number);
    bool has(int number) const;

    // Unplug: socket removed, connections closed; while unplugged the board
    // answers nothing, not even handle(). Plug: served again, same state.
    // Both do nothing when the board is already in that state; both throw
    // std::out_of_range for a board never added, and plug throws
    // std::runtime_error when the socket cannot be served.
    void unplug(int number);
    void plug(int number);
    bool plugged(int number) const;
    // Connections open to board `number` now; 0 while unplugged.
    size_t connectionCount(int number) const;

    const std::string& directory() const;
    // The socket path of board `number`.
    std::string socketPath(int number) const;

    // Called for every request any board answered, after it is logged, on the
    // serving thread. It may call board(), has() and plugged(), but must not
    // add, plug, unplug or destroy: those wait for the serving threads.
    void setObserver(std::function<void(int number, const LoggedRequest&)> observer);

  private:
    using Observer = std::function<void(int number, const LoggedRequest&)>;
    struct Entry {
        std::unique_ptr<VirtualBoard> board;
        std::unique_ptr<ezusb::DeviceServer> server;  // null while unplugged
    };

    std::unique_ptr<ezusb::DeviceServer> serve(int number, VirtualBoard* board);
    Entry& entryLocked(int number);
    const Entry& entryLocked(int number) const;

    ServingOptions options_;
    std::string directory_;
    std::unique_ptr<serving::DirectoryLock> lock_;  // D/.server.lock
    // Serialises add, plug, unplug and shutdown. Device servers are started
    // and joined under it but outside mutex_, so an observer may still look
    // boards up while one is being unplugged.
    std::mutex changeMutex_;
    mutable std::mutex mutex_;  // entries_ and each entry's server pointer
    std::map<int, Entry> entries_;
    // Every request of every board reads the observer: reads share the lock.
    std::shared_mutex observerMutex_;
    std::shared_ptr<const Observer> observer_;
};

}  // namespace board
