// What a handle is: one connection, its pace, its failure and the outputs
// it last wrote. Private to the library.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ezusb/client.h"
#include "qmusb.h"

namespace qmusb {

class Watch;
class Renewal;

constexpr uint64_t kDefaultPaceNs = 5000000;
constexpr uint32_t kMinPaceUs = 1000;
constexpr uint32_t kMaxPaceUs = 1000000;

}  // namespace qmusb

struct qmusb_board {
    int number = 0;
    unsigned flags = 0;
    unsigned generation = 0;  // forkGeneration() at open
    std::string directory;    // the device directory at open, for messages
    std::unique_ptr<ezusb::Connection> connection;

    // Requests: taken for each one, its pace wait included, and for the
    // output word a change is computed from.
    std::mutex mutex;
    std::atomic<uint64_t> paceNs{qmusb::kDefaultPaceNs};  // written under mutex
    // When the last request was sent (0: none yet). Written under mutex; the
    // watch thread reads it to plan its next poll.
    std::atomic<uint64_t> lastRequestNs{0};
    bool answered = false;     // a request on this connection has had an answer
    int failure = 0;           // once set, every call fails with it
    char failureMessage[384];  // the message it failed with
    qmusb_state opened{};      // the status packet the open read
    uint16_t output = 0;       // what this handle last wrote (drive mode)
    uint16_t enable = 0;
    // Drive mode: the claim held (lease_ms 0 in observe mode), written under
    // mutex; when a request last went out, claims included, for renewals.
    qmusb_claim claim = {};
    std::atomic<uint64_t> lastSentNs{0};
    std::unique_ptr<qmusb::Renewal> renewal;  // null in observe mode

    // Edge events (events.cpp); null while no watch runs.
    std::unique_ptr<qmusb::Watch> watch;
    size_t queueCapacity = 1024;
    std::mutex watchMutex;  // starting and stopping the watch
};

namespace qmusb {

// QMUSB_ERR_FORKED, with its message, when the handle belongs to the parent
// of this process; otherwise 0. Takes no lock.
int checkForked(const qmusb_board* board);

// What every call on a handle checks first: QMUSB_ERR_ARGUMENT for NULL (the
// message names the call, `what`), then checkForked. Takes no lock.
int checkUsable(const qmusb_board* board, const char* what);

// qmusb_open_claim and qmusb_open_id_claim, with the output word a drive
// open starts with (all lines enabled) instead of 0: a bench board starts at
// its safe levels, never passing through an asserted active-low line.
int openStarting(int number, unsigned flags, const qmusb_claim* claim, uint16_t start,
                 qmusb_board** board);
int openIdStarting(unsigned id, unsigned flags, const qmusb_claim* claim, uint16_t start,
                   qmusb_board** board);

// The handle's failure, its message repeated for this thread, or 0. Called
// with board->mutex held.
int checkFailedLocked(qmusb_board* board);

// One call's time for the answers of all its requests: the answer limit from
// the call's start, moved on by the pace waits between its requests.
struct Deadline {
    uint64_t ns = 0;  // CLOCK_MONOTONIC
    static Deadline fromNow();
    // What is left for the next answer, in whole milliseconds, at least 1.
    int leftMs() const;
};

// One request, sent once a pace has passed since the previous one. Called
// with board->mutex held and no failure set. *sentNs: just before it was
// sent; *answeredNs: just after its answer arrived. On failure returns the
// code with the message set, and keeps it as the handle's failure unless the
// board only failed the request. `deadline`: the call's, when it makes
// several requests; null: the answer limit for this one.
int requestLocked(qmusb_board* board, uint32_t code, const void* in, uint32_t inLen, void* out,
                  uint32_t outLen, uint32_t* got, uint64_t* sentNs, uint64_t* answeredNs,
                  Deadline* deadline = nullptr);

// A status packet read into *state (time_ns: when its answer arrived).
int readStatusLocked(qmusb_board* board, qmusb_state* state, uint64_t* sentNs,
                     Deadline* deadline = nullptr);

// A status read in steps, for the poll thread that waits on many boards'
// answers at once; board->mutex is held from the send until the answer is
// taken or expired, and the pace has passed (the send never waits).
// sendStatusLocked: *sentNs just before it went. receiveStatusLocked: 1
// while the answer is not whole; 0 with *state; otherwise the failure, kept
// as readStatusLocked keeps it. expireStatusLocked: the answer limit passed.
// `quietKnown`: the poll thread has seen nothing arrive since the last
// answer (ezusb::Connection::send).
int sendStatusLocked(qmusb_board* board, uint64_t* sentNs, bool quietKnown);
int receiveStatusLocked(qmusb_board* board, qmusb_state* state);
int expireStatusLocked(qmusb_board* board);

// A command packet with both words; on success the handle remembers them.
int writeCommandLocked(qmusb_board* board, uint16_t output, uint16_t enable,
                       Deadline* deadline = nullptr);

// Keeps `code` as the handle's failure with this thread's message.
int keepFailureLocked(qmusb_board* board, int code);

// A request that does not reach the board (a claim): sent at once, without
// the pace. As requestLocked otherwise.
int unpacedRequestLocked(qmusb_board* board, uint32_t code, const void* in, uint32_t inLen,
                         void* out, uint32_t outLen, uint32_t* got);

}  // namespace qmusb
