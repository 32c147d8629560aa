// The virtual board: firmware model, wiring, request log and faults.
// Thread safe; every member may be called while the board is being served.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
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
    // Keep the request record (log(), commandPackets()). A server that only
    // prints the requests, as qmusb-sim does, keeps none.
    bool record = true;
};

class RequestRecord;

class VirtualBoard {
  public:
    explicit VirtualBoard(const BoardConfig& config = BoardConfig());
    ~VirtualBoard();

    // Answers one request as the firmware and driver would, applying the
    // faults in force, and records it. Bulk read on the status pipe: up to 64
    // bytes of a fresh StatusPacket; bulk write on the command pipe with
    // exactly 64 bytes: applies the CommandPacket; string descriptor: up to
    // its length byte. Another pipe, length or unknown descriptor fails with
    // 87; the request decoder answers the rest (ezusb/board_device.h).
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
    // Output-enable 0, then output 0, as the library's close writes them,
    // when the enable word is not 0 already: true when it was not. Nothing
    // while the board is being unplugged.
    bool disableOutputs();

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

    // Request log, oldest first. Keeps the latest requests up to kLogBytes
    // (a record and the bytes it holds), so that a board served for days, or
    // sent the largest requests, does not grow without bound.
    static constexpr size_t kLogBytes = size_t{4} << 20;
    // What a record counts against kLogBytes.
    static size_t recordSize(const LoggedRequest& record);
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
    // The firmware's three operations, called with mutex_ held.
    class Firmware;

    // What the board answers, stall already served: the faults in force, else
    // the request decoder over the firmware. Called with mutex_ held.
    void answerLocked(const ezusb::Request& request, std::unique_lock<std::mutex>& lock,
                      ezusb::Answer* answer);
    uint16_t inputLocked() const;
    // `length` cut to the short transfer in force.
    size_t transferLimitLocked(size_t length) const;
    // The status packet, cut to `length`, into *bytes.
    void statusPacketLocked(size_t length, std::vector<uint8_t>* bytes) const;
    void recordLocked(const LoggedRequest& record);
    // Waits out the stall of a request received at `received`; false when the
    // board was detached meanwhile.
    bool waitStallLocked(std::chrono::steady_clock::time_point received,
                         std::unique_lock<std::mutex>& lock);
    // The server's entry: answers into *answer (a default Answer whose data
    // may keep room) and hands back the logged record; both buffers are
    // reused.
    void serve(const ezusb::Request& request, LoggedRequest* record, ezusb::Answer* answer);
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
    std::unique_ptr<RequestRecord> log_;  // null: no record kept
    std::chrono::milliseconds stall_{0};
    uint32_t shortTransfer_ = 0;
    bool fail_ = false;
    bool failArmed_ = false;  // setFailAfter counting down
    uint32_t passesLeft_ = 0;
    uint32_t failError_ = 0;
};

}  // namespace board
