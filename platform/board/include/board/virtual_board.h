// The virtual board: the firmware model, as the board device its server
// serves, with a record of the requests it was sent. Thread safe; every
// member may be called while the board is being served.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/request_record.h"
#include "ezusb/board_device.h"

namespace board {

class VirtualBoard;
namespace testing {  // board/testing.h
void setInputSource(VirtualBoard& board, std::function<uint16_t()> source);
void setDescriptor(VirtualBoard& board, uint8_t index, std::vector<uint8_t> bytes);
void removeDescriptor(VirtualBoard& board, uint8_t index);
}  // namespace testing

enum class Wiring {
    Loopback,  // input = output AND output-enable, like a jig tying line n to line n
    Manual,    // inputs set from outside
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

class VirtualBoard : public ezusb::BoardDevice {
  public:
    explicit VirtualBoard(const BoardConfig& config = BoardConfig());

    // The firmware's three operations. Bulk read on the status pipe: up to
    // 64 bytes of a fresh StatusPacket; bulk write on the command pipe with
    // exactly 64 bytes: applies the CommandPacket; string descriptor: up to
    // its length byte. Another pipe, length or unknown descriptor fails with
    // 87; the request decoder answers the rest (ezusb/board_device.h).
    uint32_t bulkRead(uint32_t pipe, uint32_t length, std::vector<uint8_t>* bytes) override;
    uint32_t bulkWrite(uint32_t pipe, const std::vector<uint8_t>& bytes, uint32_t* sent) override;
    uint32_t stringDescriptor(uint8_t index, uint16_t language, uint32_t length,
                              std::vector<uint8_t>* bytes) override;

    // Firmware state.
    void setId(uint8_t id);
    uint8_t id() const;
    void setWiring(Wiring wiring);
    Wiring wiring() const;
    void setInputs(uint16_t inputs);  // manual wiring: the input lines
    // Manual wiring: only the lines of `mask` take their bit of `levels`,
    // the others keep theirs, in one step.
    void setInputLines(uint16_t mask, uint16_t levels);
    uint16_t input() const;  // the input word a read would report now
    uint16_t output() const;
    uint16_t outputEnable() const;
    // Power-on state, as a real board that was unplugged comes back: outputs
    // disabled and 0.
    void powerOn();

    // Called after every command packet the board applies, and after
    // powerOn, without the board's lock held (it may read the board); it
    // runs on the thread that changed the outputs, before that request is
    // answered. Null: none.
    void setOutputListener(std::function<void()> listener);

    // A well-formed descriptor of the given code units.
    static std::vector<uint8_t> stringDescriptor(const std::u16string& text);

    // The requests the board's server answered, oldest first, when the
    // config keeps a record (request_record.h); empty otherwise.
    void record(const ezusb::Request& request, const ezusb::Answer& answer,
                std::chrono::steady_clock::time_point received);
    std::vector<LoggedRequest> log() const;
    // Requests its server answered, counted whether or not a record is kept.
    uint64_t requestsAnswered() const { return answered_.load(std::memory_order_relaxed); }
    void clearLog();
    // The record, and a new one started, in one step: a request that comes
    // in meanwhile is in the one or the other.
    std::vector<LoggedRequest> takeLog();
    // Only the 64-byte packets the board applied from its command pipe, in order.
    std::vector<std::vector<uint8_t>> commandPackets() const;

  private:
    // Tests set an input source and raw descriptors (board/testing.h).
    friend void testing::setInputSource(VirtualBoard&, std::function<uint16_t()>);
    friend void testing::setDescriptor(VirtualBoard&, uint8_t, std::vector<uint8_t>);
    friend void testing::removeDescriptor(VirtualBoard&, uint8_t);

    uint16_t inputLocked() const;
    void outputsChanged();

    mutable std::mutex mutex_;
    uint8_t id_ = 0;
    Wiring wiring_ = Wiring::Loopback;
    uint16_t manualInputs_ = 0;
    uint16_t sourcedInputs_ = 0;
    uint16_t output_ = 0;
    uint16_t outputEnable_ = 0;
    std::function<uint16_t()> inputSource_;
    std::shared_ptr<const std::function<void()>> outputListener_;
    std::map<uint8_t, std::vector<uint8_t>> descriptors_;
    std::unique_ptr<RequestRecord> record_;  // null: no record kept
    std::atomic<uint64_t> answered_{0};
};

}  // namespace board
