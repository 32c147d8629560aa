// Serves virtual boards on the device directory: hands each board's device
// to the one serving function (serving/serve.h) while it is plugged.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "board/virtual_board.h"
#include "serving/serve.h"

namespace board {

class BoardServer {
  public:
    // What serves a board: its firmware, or a device in front of it.
    using Front = std::function<std::unique_ptr<ezusb::BoardDevice>(VirtualBoard& firmware)>;

    // Uses ezusb::deviceDirectory() as it is now; creates it when missing.
    // Fails with a clear message when the directory is unsafe or a server
    // already serves it. Holds D/.server.lock (flock) for its whole life;
    // that is how a second server, in this process or another, knows to
    // refuse. Requests are seen through setObserver.
    static qm::Result<std::unique_ptr<BoardServer>> start(
        serving::ServeOptions options = serving::ServeOptions());
    ~BoardServer();
    BoardServer(const BoardServer&) = delete;
    BoardServer& operator=(const BoardServer&) = delete;

    // Adds and plugs board `number` (0 and up), served through the device
    // `front` makes when given; fails when its socket cannot be served.
    // Throws std::invalid_argument when negative or already present.
    qm::Result<VirtualBoard*> add(int number, const BoardConfig& config = BoardConfig(),
                                  const Front& front = {});
    // Throws std::out_of_range for a board never added.
    VirtualBoard& board(int number);
    bool has(int number) const;

    // Unplug: socket removed, connections closed; a stalled request ends.
    // Plug: served again at power-on state (outputs disabled and 0), as a
    // real board that lost power. Both do nothing when the board is already
    // in that state; both throw std::out_of_range for a board never added,
    // and plug fails when the socket cannot be served.
    void unplug(int number);
    qm::Status plug(int number);
    bool plugged(int number) const;
    // Connections open to board `number` now; 0 while unplugged.
    size_t connectionCount(int number) const;
    // Who claims board `number` now; nobody while unplugged.
    serving::ClaimState claim(int number) const;

    const std::string& directory() const;
    // The socket path of board `number`.
    std::string socketPath(int number) const;

    // Called for every request any board answered, after it is recorded, on
    // the serving thread. It may call board(), has() and plugged(), but must
    // not add, plug, unplug or destroy: those wait for the serving threads.
    void setObserver(std::function<void(int number, const LoggedRequest&)> observer);

  private:
    BoardServer(serving::ServeOptions options, serving::DeviceDirectory directory)
        : options_(std::move(options)), directory_(std::move(directory)) {}

    using Observer = std::function<void(int number, const LoggedRequest&)>;
    struct Entry {
        std::unique_ptr<VirtualBoard> board;
        std::unique_ptr<ezusb::BoardDevice> front;      // null: the board itself
        std::unique_ptr<serving::ServedDevice> served;  // null while unplugged
    };

    qm::Result<std::unique_ptr<serving::ServedDevice>> serve(int number, Entry& entry);
    void observe(int number, VirtualBoard& board, const ezusb::Request& request,
                 const ezusb::Answer& answer, std::chrono::steady_clock::time_point received);
    Entry& entryLocked(int number);
    const Entry& entryLocked(int number) const;

    serving::ServeOptions options_;
    serving::DeviceDirectory directory_;  // locked by D/.server.lock
    // Serialises add, plug, unplug and shutdown. Boards are served and let go
    // under it but outside mutex_, so an observer may still look boards up
    // while one is being unplugged.
    std::mutex changeMutex_;
    mutable std::mutex mutex_;  // entries_ and each entry's served pointer
    std::map<int, Entry> entries_;
    // Every request of every board reads the observer: reads share the lock.
    std::shared_mutex observerMutex_;
    std::shared_ptr<const Observer> observer_;
    // Set with observer_: a request with no observer to tell takes no lock.
    std::atomic<bool> observed_{false};
};

}  // namespace board
