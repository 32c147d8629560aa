// The virtual board: firmware model, wiring, request log and faults.
// Thread safe; every member may be called while the board is being served.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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

    // Answers one request as the firmware and driver would (DESIGN's table),
    // applying the faults in force, and records it.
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
    void setInputSource(std::function<uint16_t()> source);

    // String descriptors: raw bytes exactly as returned (length byte first).
    void setDescriptor(uint8_t index, std::vector<uint8_t> bytes);
    void removeDescriptor(uint8_t index);
    // A well-formed descriptor of the given code units.
    static std::vector<uint8_t> stringDescriptor(const std::u16string& text);

    // Request log.
    std::vector<LoggedRequest> log() const;
    void clearLog();
    // Only the 64-byte packets received on the command pipe, in order.
    std::vector<std::vector<uint8_t>> commandPackets() const;

    // Faults.
    void setStall(std::chrono::milliseconds delay);  // answer every request this late
    void setShortTransfer(uint32_t bytes);           // 0: off; reads return at most this
    void setFailRequests(bool fail, uint32_t error = 31);

private:
    mutable std::mutex mutex_;
    // ... implementation state
};

// Serves boards on the device directory. One DeviceServer per plugged board.
class BoardServer {
public:
    // Uses ezusb::deviceDirectory() as it is now; creates it when missing.
    // Throws std::runtime_error with a clear message when the directory is
    // unsafe or a server already serves it.
    BoardServer();
    ~BoardServer();

    // Adds and plugs board `number` (0 and up). Throws when already present.
    VirtualBoard& add(int number, const BoardConfig& config = BoardConfig());
    VirtualBoard& board(int number);
    bool has(int number) const;

    // Unplug: socket removed, connections closed. Plug: served again, same state.
    void unplug(int number);
    void plug(int number);
    bool plugged(int number) const;

    const std::string& directory() const;

    // Called for every request any board answered, after it is logged.
    void setObserver(std::function<void(int number, const LoggedRequest&)> observer);
};

}  // namespace board
