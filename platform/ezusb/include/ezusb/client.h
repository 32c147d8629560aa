// Client side of the wire protocol: one connection per open device handle.
// It reports as the Win32 calls built on it do, a Win32 error value and a
// cause, not a qm::Result with a line: CreateFileA and DeviceIoControl hand
// the value on as their last error, and libqmusb words its own message from
// the cause.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "ezusb/protocol.h"  // the Win32 error values the client reports

namespace ezusb {

// Why an open or a request failed, for a caller that tells the causes apart
// where one Win32 value covers several; the Win32 value stays as it is.
enum class Failure {
    none,
    noDevice,   // open: no socket, or nobody listens on it
    directory,  // open: the device directory fails its check
    untrusted,  // open: the peer runs as another user
    closed,     // the peer closed the stream (a refusal, an unplug, a stopped server)
    timeout,    // no answer within the answer limit
    malformed,  // an answer that breaks the protocol
    stray,      // bytes waiting before a request: nobody asked for them
    answered,   // the server answered that it failed the request (its error value)
    failed,     // the connection had failed before this request
    system,     // a system call failed (out of descriptors, memory)
};

class Connection {
  public:
    // Connects to device `number` in the current device directory. On failure
    // returns null and sets *error (2 when no board answers there, 5 when the
    // directory or the peer fails its check) and *cause when given.
    static std::unique_ptr<Connection> open(int number, uint32_t* error, Failure* cause = nullptr);

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // One request and its answer, at most 2 s. Writes only the bytes received
    // into `out`, nothing on failure. Returns true on the server's success;
    // on false *error holds the Win32 error. After a broken, malformed or late
    // answer, or bytes waiting before a request (sent after an answer), the
    // connection stays failed. Thread safe: requests on one connection are
    // serialised. *cause, when given, gets why it failed (none on success).
    bool transact(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                  uint32_t* bytesReturned, uint32_t* error, Failure* cause = nullptr);

    // In a process made by fork(), whose copy of the connection belongs to
    // the parent: closes this process's descriptor without a byte to the
    // board and without the lock, which a thread of the parent may have held.
    // Every later request fails. Only while the process has a single thread.
    void abandon();

    // Answer limit; tests shorten it.
    static void setAnswerLimitMs(int ms);
    static int answerLimitMs();

  private:
    explicit Connection(int fd);
    bool exchange(uint32_t code, const void* in, uint32_t inLen, void* out, uint32_t outLen,
                  uint32_t* bytesReturned, uint32_t* error, Failure* cause);

    // SO_RCVTIMEO to `ms` unless it is set so already; false when recv
    // cannot wait bounded by it.
    bool setReceiveLimit(int ms);

    int fd_;
    int receiveLimitMs_ = 0;  // SO_RCVTIMEO now; 0: none
    bool failed_ = false;     // the stream is out of step: every request fails
    std::mutex mutex_;
};

}  // namespace ezusb
