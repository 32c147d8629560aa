/*
 * Keeps a map of boards and starts or ends the serving of each one. Adding or plugging a board
 * builds a served device whose callback brings every answered request to observe, which records it
 * on the board and then tells the observer, if one is set. Unplugging destroys only the served
 * device; the board and its front stay in the map for the next plug. Changes take changeMutex_
 * first and mutex_ second, and the slow work of starting or ending a device is done with only the
 * first held.
 */
#include "board/board_server.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "ezusb/device_dir.h"
#include "qm/hot.h"

namespace board {

qm::Result<std::unique_ptr<BoardServer>> BoardServer::start(serving::ServeOptions options) {
    auto directory = serving::takeDeviceDirectory(".server.lock", "board server");
    if (!directory) return qm::Error{directory.error()};
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<BoardServer>(
        new BoardServer(std::move(options), std::move(directory.value())));
}

BoardServer::~BoardServer() {
    std::lock_guard<std::mutex> change(changeMutex_);
    std::vector<std::unique_ptr<serving::ServedDevice>> served;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only moved out here and destroyed after mutex_ is released: destruction waits for the
        // serving threads, and one of them may be in an observer that wants mutex_.
        for (auto& [number, entry] : entries_) served.push_back(std::move(entry.served));
    }
    served.clear();
}

qm::Result<VirtualBoard*> BoardServer::add(int number, const BoardConfig& config,
                                           const Front& front) {
    std::lock_guard<std::mutex> change(changeMutex_);
    if (number < 0) {
        throw std::invalid_argument("board number " + std::to_string(number) + " is negative");
    }
    // changeMutex_ keeps this answer true until the emplace below, although has() lets go of
    // mutex_.
    if (has(number)) {
        throw std::invalid_argument("board " + std::to_string(number) + " is already present");
    }
    Entry entry;
    entry.board = std::make_unique<VirtualBoard>(config);
    // The front may refer to the firmware; Entry declares it after the board, so it is destroyed
    // first.
    if (front) entry.front = front(*entry.board);
    auto served = serve(number, entry);
    // The entry is not in the map yet, so a failure discards the board and leaves the number free.
    if (!served) return qm::Error{served.error()};
    entry.served = std::move(served.value());
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.emplace(number, std::move(entry)).first->second.board.get();
}

qm::Result<std::unique_ptr<serving::ServedDevice>> BoardServer::serve(int number, Entry& entry) {
    // Requests go to the front when there is one, but are recorded on the firmware board behind
    // it. The callback holds raw pointers, so the served device must end before the board and the
    // server do; moving the Entry is harmless, as the board stays at its heap address.
    ezusb::BoardDevice& device = entry.front ? *entry.front : *entry.board;
    VirtualBoard* board = entry.board.get();
    return serving::serve(
        directory_.path, number, device, options_, {},
        [this, board](int number, const ezusb::Request& request, const ezusb::Answer& answer,
                      std::chrono::steady_clock::time_point received) {
            observe(number, *board, request, answer, received);
        });
}

QM_HOT void BoardServer::observe(int number, VirtualBoard& board, const ezusb::Request& request,
                                 const ezusb::Answer& answer,
                                 std::chrono::steady_clock::time_point received) {
    board.record(request, answer, received);
    if (!observed_.load(std::memory_order_acquire)) return;
    std::shared_ptr<const Observer> observer;
    {
        std::shared_lock<std::shared_mutex> lock(observerMutex_);
        // Copied so that the observer runs without the lock: setObserver need not wait for a
        // running call, and a replaced observer lives until its last call returns.
        observer = observer_;
    }
    if (observer && *observer) {
        // One per serving thread: its buffers serve every request.
        thread_local LoggedRequest entry;
        // Overwritten by this thread's next request, so an observer must copy what it wants to
        // keep.
        describeInto(request, answer, received, &entry);
        (*observer)(number, entry);
    }
}

// The caller holds mutex_.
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
    std::unique_ptr<serving::ServedDevice> served;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Null when already unplugged, which makes the reset below do nothing.
        served = std::move(entryLocked(number).served);
    }
    served.reset();
}

qm::Status BoardServer::plug(int number) {
    std::lock_guard<std::mutex> change(changeMutex_);
    Entry* entry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Used after the lock is released: map nodes do not move, and no method erases an entry.
        entry = &entryLocked(number);
        if (entry->served) return qm::Done{};
    }
    // Before serving, so the first request already sees the power-on state. If serving then fails,
    // the board has been reset but stays unplugged.
    entry->board->powerOn();
    auto served = serve(number, *entry);
    if (!served) return qm::Error{served.error()};
    std::lock_guard<std::mutex> lock(mutex_);
    entry->served = std::move(served.value());
    return qm::Done{};
}

bool BoardServer::plugged(int number) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entryLocked(number).served != nullptr;
}

size_t BoardServer::connectionCount(int number) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry& entry = entryLocked(number);
    // Asked under mutex_, so that unplug cannot take the device away and destroy it during the
    // call.
    return entry.served ? entry.served->connectionCount() : 0;
}

serving::ClaimState BoardServer::claim(int number) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry& entry = entryLocked(number);
    return entry.served ? entry.served->claim() : serving::ClaimState();
}

const std::string& BoardServer::directory() const {
    return directory_.path;
}

std::string BoardServer::socketPath(int number) const {
    return ezusb::socketPath(directory_.path, number);
}

void BoardServer::setObserver(std::function<void(int number, const LoggedRequest&)> observer) {
    auto shared = std::make_shared<const Observer>(std::move(observer));
    std::lock_guard<std::shared_mutex> lock(observerMutex_);
    // An empty function clears the flag. A request that has already copied the old observer may
    // still call it after this returns.
    observed_.store(*shared != nullptr, std::memory_order_release);
    observer_ = std::move(shared);
}

}  // namespace board
