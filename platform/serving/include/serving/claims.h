// One driver per board: the claim a connection takes with the claim request,
// its lease, and what the server writes when a claim ends. Connections that
// never claim (QuillmarUsb, observers) are served as before; only a second
// claim is refused.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ezusb/board_device.h"
#include "ezusb/server.h"

namespace serving {

// The claim on a board as a status line tells it.
struct ClaimState {
    bool held = false;
    bool kept = false;  // its holder has closed; the word stays until `left` ends
    int32_t pid = 0;
    uint32_t uid = 0;
    std::string holder;  // peerName of the holder
    uint32_t leaseMs = 0;
    uint32_t keepMs = 0;
    uint16_t safeOutput = 0;
    uint16_t safeEnable = 0;
    std::chrono::milliseconds left{0};  // until the lease (or the keep time) runs out
    size_t waiting = 0;                 // claimers waiting for the board
};

class Claims {
  public:
    using LogLine = std::function<void(const std::string&)>;

    // `device` outlives this; `log` gets lines without the board's name
    // (null: none are made).
    Claims(ezusb::BoardDevice& device, LogLine log);
    ~Claims();
    Claims(const Claims&) = delete;
    Claims& operator=(const Claims&) = delete;

    // Before the device sees a request: answers a claim request here, and
    // refuses any other of a connection whose claim was dropped; true then.
    // Any other request of the holder renews its lease; false.
    bool answer(const ezusb::Request& request, ezusb::Answer* answer);
    // A command packet reached the board from a client.
    void written();
    // Connection `connection` has ended: its claim ends now, or after its
    // keep time.
    void closed(uint64_t connection);
    // The fail-safe leaves the outputs: a claim holds them, or the last
    // word written was a claim's safe word.
    bool leavesOutputs() const;
    ClaimState state() const;
    // Waiting claimers are answered, deadlines end; later closes do nothing.
    void stop();

  private:
    using Clock = std::chrono::steady_clock;
    struct Holder {
        uint64_t connection = 0;
        int32_t pid = 0;
        uint32_t uid = 0;
        // peerName, taken at the grant when a log is kept, else when first
        // asked for (a refusal, a status).
        mutable std::string name;
        uint32_t leaseMs = 0;
        uint32_t keepMs = 0;
        uint16_t safeOutput = 0;
        uint16_t safeEnable = 0;
        Clock::time_point deadline;  // of the lease, or of the keep time once closed
        bool closed = false;
    };
    struct Waiter {
        uint64_t connection = 0;
        std::string name;
        bool asking = false;  // its request waits in answerClaim now
        Clock::time_point expires;
    };

    void answerClaim(const ezusb::Request& request, ezusb::Answer* answer);
    static const std::string& nameOf(const Holder& holder);
    void fillAnswer(uint32_t state, uint64_t connection, const std::string& why,
                    ezusb::Answer* answer) const;
    bool grantableLocked(uint64_t connection) const;
    void pruneWaitersLocked(Clock::time_point now);
    // Drops the claim and writes its safe word; unlocks meanwhile.
    void endLocked(std::unique_lock<std::mutex>& lock, const std::string& why, bool lapse);
    void runTimer();

    ezusb::BoardDevice& device_;
    LogLine log_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Holder> holder_;
    bool releasing_ = false;     // a safe word is being written: no grant until it is
    bool safeWordLast_ = false;  // no client wrote since a claim's safe word
    std::deque<Waiter> waiters_;
    std::map<uint64_t, std::string> lapsed_;  // connections whose claim was dropped: why
    bool stopped_ = false;
    std::thread timer_;
};

// "5 s", "250 ms", "1.5 s": a time in log lines and answers.
std::string claimTime(uint32_t ms);

}  // namespace serving
