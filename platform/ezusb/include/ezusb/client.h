// Client side of the wire protocol: one connection per open device handle.
// It reports in this system's own terms, a cause and an errno value, not a
// qm::Result with a line: libqmusb words its own message from them, and the
// Win32 stand-in turns them into the last error of CreateFileA and
// DeviceIoControl.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ezusb/protocol.h"

namespace ezusb {

// Why an open or a request failed.
enum class Failure {
    none,
    noDevice,   // open: no socket, or nobody listens on it
    directory,  // open: the device directory fails its check
    untrusted,  // open: the peer runs as another user
    closed,     // the peer closed the stream (a refusal, an unplug, a stopped server);
                // EPROTO when it did so in the middle of an answer
    timeout,    // no answer within the answer limit
    malformed,  // an answer that breaks the protocol
    stray,      // bytes waiting before a request: nobody asked for them
    answered,   // the server answered that it failed the request (its error value)
    failed,     // the connection had failed before this request
    system,     // a system call failed (out of descriptors, memory)
};

// What an open or a request came to: the cause, and an errno value that says
// more (the system call's; for `answered`, the answer's error field as
// answerErrno() reads it).
struct Result {
    Failure cause = Failure::none;
    int error = 0;

    bool ok() const { return cause == Failure::none; }
};

class Connection {
  public:
    // Connects to device `number` in the current device directory. On failure
    // returns null; *result, when given, says why (noDevice when no board
    // answers there, directory or untrusted with EACCES when the directory or
    // the peer fails its check). The connect waits at most `limitMs` (0, or
    // more than the answer limit: the answer limit).
    static std::unique_ptr<Connection> open(int number, Result* result = nullptr, int limitMs = 0);

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // One request and its answer, at most 2 s, or `limitMs` when that is less
    // (a caller's deadline for several requests). Writes only the bytes received
    // into `out`, nothing on failure. Returns ok on the server's success.
    // After a broken, malformed or late answer, or bytes waiting before a
    // request (sent after an answer), the connection stays failed. Thread
    // safe: requests on one connection are serialised.
    Result transact(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                    uint32_t* bytesReturned, int limitMs = 0);

    // A request whose answer the caller waits for itself, with many
    // connections in one wait set (fd()): send() puts the request out;
    // receive() then takes what has arrived, never waiting, until the answer
    // is whole (waiting: not yet); expire() gives the answer up once the
    // answer limit has passed. No other request may be made on the
    // connection in between. They report as transact() does, and fail the
    // connection as it does. Requests that carry data go through transact().
    // `quietKnown`: the caller has watched the descriptor for reading since
    // the last answer and seen nothing come, which spares the stray-byte
    // check its system call.
    enum class Progress { waiting, done };
    Result send(uint32_t code, const void* in, uint32_t inLen, uint32_t outLen,
                bool quietKnown = false);
    Result receive(void* out, uint32_t* bytesReturned, Progress* progress);
    Result expire();
    int fd() const { return fd_; }

    // The answer limit now: kAnswerLimitMs unless a test shortened it.
    static int answerLimitMs();

    // In a process made by fork(), whose copy of the connection belongs to
    // the parent: closes this process's descriptor without a byte to the
    // board and without the lock, which a thread of the parent may have held.
    // Every later request fails. Only while the process has a single thread.
    void abandon();

  private:
    explicit Connection(int fd);
    Result exchange(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                    uint32_t* bytesReturned, int limitMs);
    // The stray-byte check, then the request; readies the answer's state.
    Result put(uint32_t code, const void* in, uint32_t inLen, const void* data, uint32_t outLen,
               std::chrono::steady_clock::time_point deadline, bool quietKnown = false);
    // Takes `part` more bytes of the answer into account; *done once whole.
    Result absorb(size_t part, bool* done);
    // The whole answer handed over: its data into `out`.
    Result finish(void* out, uint32_t* bytesReturned);

    // SO_RCVTIMEO to `ms` unless it is set so already; false when recv
    // cannot wait bounded by it.
    bool setReceiveLimit(int ms);

    int fd_;
    int receiveLimitMs_ = 0;  // SO_RCVTIMEO now; 0: none
    bool failed_ = false;     // the stream is out of step: every request fails
    std::mutex mutex_;

    // The answer being taken: its request's code and room, what has come.
    uint32_t code_ = 0;
    uint32_t outLen_ = 0;
    size_t room_ = 0;
    size_t expected_ = 0;
    size_t got_ = 0;
    uint32_t result_ = 0;
    uint32_t status_ = 0;
    uint32_t bytes_ = 0;
    // The data waits here: a stream that breaks halfway must leave the
    // caller's buffer as it was.
    uint8_t answer_[response::kSize + kMaxLength];
};

}  // namespace ezusb
