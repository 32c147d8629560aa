// The virtual board: firmware model, wiring, request log and faults.
// Thread safe; every member may be called while the board is being served.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ezusb/server.h"

namespace board {

enum class Wiring {
    Loopback,  // input = output AND output-enable, like a jig tying line n to line n
    Manual,    // inputs set from outside
};

struct LoggedRequest {
    std::chrono::steady_clock::time_point time;
    uint32_t code = 0;
    uint32_t pipe = 0;           // first 4 input bytes as a word (the pipe), 0 if fewer
    std::vector<uint8_t> input;  // the request's input record
    uint32_t outLen = 0;
    std::vector<uint8_t> bytes;  // bytes the board received (write) or returned (read, string)
    bool ok = false;
    uint32_t error = 0;  // the Win32 error of a failed answer; 0 when dropped unanswered
};

struct BoardConfig {
    uint8_t id = 0;
    Wiring wiring = Wiring::Loopback;
    std::u16string vendor = u"Quillmar";
    std::u16string product = u"Quillmar-Usb";
    std::vector<uint16_t> languages = {0x0409};
};

class VirtualBoard {
  public:
    explicit VirtualBoard(const BoardConfig& config = BoardConfig());

    // Answers one request as the firmware and driver would, applying the
    // faults in force, and records it. Bulk read on the status pipe: up to 64
    // bytes of a fresh StatusPacket; bulk write on the command pipe with
    // exactly 64 bytes: applies the CommandPacket; string descriptor: up to
    // its length byte. Another pipe, length, record under 4 bytes or unknown
    // descriptor fails with 87; an unknown code with 1.
    ezusb::Answer handle(const ezusb::Request& request);

    // Firmware state.
    void setId(uint8_t id);
    uint8_t id() const;
    void setWiring(Wiring wiring);
    Wiring wiring() const;
    void setInputs(uint16_t inputs);  // manual wiring: the input lines
    uint16_t input() const;           // the input word a read would report now
    uint16_t output() const;
    uint16_t outputEnable() const;

    // Called before every bulk read to produce the input word (manual wiring
    // only); null restores setInputs. Lets a test change the input per request.
    // Runs on the serving thread without the board's lock held, so it may call
    // the board's accessors. input() then reports the word it last produced.
    void setInputSource(std::function<uint16_t()> source);

    // String descriptors: raw bytes exactly as returned (length byte first).
    void setDescriptor(uint8_t index, std::vector<uint8_t> bytes);
    void removeDescriptor(uint8_t index);
    // A well-formed descriptor of the given code units.
    static std::vector<uint8_t> stringDescriptor(const std::u16string& text);

    // Request log, oldest first. Keeps the latest kLogLimit requests, so a
    // board served for days does not grow without bound.
    static constexpr size_t kLogLimit = 100000;
    std::vector<LoggedRequest> log() const;
    void clearLog();
    // Only the 64-byte packets the board applied from its command pipe, in order.
    std::vector<std::vector<uint8_t>> commandPackets() const;

    // Faults. A stalled request is applied when its delay has run out, under
    // the faults in force then; a shorter delay set meanwhile takes effect.
    void setStall(std::chrono::milliseconds delay);  // answer every request this late
    // 0: off; bulk reads and string descriptors return at most this many bytes.
    void setShortTransfer(uint32_t bytes);
    // Every request fails with `error` (before any other check) while on.
    void setFailRequests(bool fail, uint32_t error = 31);
    // The next `requests` requests are answered as usual, every later one
    // fails as with setFailRequests(true, error); setFailRequests(false) ends it.
    void setFailAfter(uint32_t requests, uint32_t error = 31);

  private:
    friend class BoardServer;

    // What the firmware answers, stall already served; called with mutex_ held.
    ezusb::Answer answerLocked(const ezusb::Request& request, LoggedRequest& record,
                               std::unique_lock<std::mutex>& lock);
    uint16_t inputLocked() const;
    std::vector<uint8_t> statusPacketLocked() const;
    void recordLocked(LoggedRequest record);
    // Waits out the stall of a request received at `received`; false when the
    // board was detached meanwhile.
    bool waitStallLocked(std::chrono::steady_clock::time_point received,
                         std::unique_lock<std::mutex>& lock);
    // The server's entry: answers and hands back the logged record.
    ezusb::Answer serve(const ezusb::Request& request, LoggedRequest* record);
    // While detached (being unplugged) requests are dropped unanswered and
    // stalled ones end at once, so the device server can shut down.
    void setDetached(bool detached);

    mutable std::mutex mutex_;
    std::condition_variable stallChanged_;
    bool detached_ = false;
    uint8_t id_ = 0;
    Wiring wiring_ = Wiring::Loopback;
    uint16_t manualInputs_ = 0;
    uint16_t sourcedInputs_ = 0;
    uint16_t output_ = 0;
    uint16_t outputEnable_ = 0;
    std::function<uint16_t()> inputSource_;
    std::map<uint8_t, std::vector<uint8_t>> descriptors_;
    std::deque<LoggedRequest> log_;
    std::chrono::milliseconds stall_{0};
    uint32_t shortTransfer_ = 0;
    bool fail_ = false;
    bool failArmed_ = false;  // setFailAfter counting down
    uint32_t passesLeft_ = 0;
    uint32_t failError_ = 0;
};

// Serves boards on the device directory. One DeviceServer per plugged board.
class BoardServer {
  public:
    // Uses ezusb::deviceDirectory() as it is now; creates it when missing.
    // Throws std::runtime_error with a clear message when the directory is
    // unsafe or a server already serves it. Holds D/.server.lock (flock) for
    // its whole life; that is how a second server, in this process or
    // another, knows to refuse.
    BoardServer();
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

    std::string directory_;
    int lockFd_ = -1;
    // Serialises add, plug, unplug and shutdown. Device servers are started
    // and joined under it but outside mutex_, so an observer may still look
    // boards up while one is being unplugged.
    std::mutex changeMutex_;
    mutable std::mutex mutex_;  // entries_ and each entry's server pointer
    std::map<int, Entry> entries_;
    std::mutex observerMutex_;
    std::shared_ptr<const Observer> observer_;
};

}  // namespace board
