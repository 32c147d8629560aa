// Server side of the wire protocol: serves one device socket, checks each
// peer, frames requests and answers, and hands each request to a handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qm/result.h"

namespace ezusb {

class DeviceServer;
namespace testing {
void dropConnections(DeviceServer& server);  // ezusb/testing.h
}

struct Request {
    uint32_t code = 0;
    std::vector<uint8_t> input;  // in_len bytes
    uint32_t outLen = 0;         // size of the caller's output buffer
    std::vector<uint8_t> data;   // method 1 only: the caller's output buffer
    // Who sent it: the connection (numbered from 1 by the server, never
    // reused while it runs) and its peer as SO_PEERCRED told at accept.
    uint64_t connection = 0;
    int32_t peerPid = 0;
    uint32_t peerUid = 0;
};

struct Answer {
    bool ok = false;
    uint32_t error = 0;         // Win32 error; 0 on success
    std::vector<uint8_t> data;  // output bytes; at most outLen are sent
    // For a method-1 success, the count to report; otherwise data.size().
    uint32_t bytes = 0;
    // Close the connection instead of answering (a device that went away).
    bool drop = false;
};

// Called on the connection's own thread; may block (a stalled device).
// Fills `answer`, which comes as a default Answer except that its data keeps
// the room of the connection's earlier answers: a warm connection answers
// without taking memory from the heap.
using Handler = std::function<void(const Request& request, Answer& answer)>;

struct ServerOptions {
    // Connections served at once; one past it is closed as soon as it is
    // accepted, and logged. A connection whose client has closed counts no
    // more, even while its thread still finishes a request.
    size_t maxConnections = 64;
    // Told, as "EzUsb-<n>: ...", of what the server does on its own: a
    // connection refused or dropped. Called on serving threads; must not
    // block. Null: nothing is told.
    std::function<void(const std::string&)> log;
    // What starts each of those lines in place of "EzUsb-<n>: ", for a log
    // that names its boards otherwise.
    std::string logPrefix;
    // Called on a serving thread when the last open connection has closed,
    // except while the server stops or when no request was served since it
    // last ran (clients that only connected changed nothing); no new connection is served until it
    // returns. What it returns is logged as above; "" for nothing.
    std::function<std::string()> lastConnectionClosed;
    // Called on its serving thread when a connection has ended (before
    // lastConnectionClosed), with its number as in Request::connection.
    std::function<void(uint64_t connection)> connectionClosed;
};

class DeviceServer {
  public:
    // Why a server did not start: the line for the user, and whether a live
    // server answers on the socket (then another number may be free).
    struct StartError {
        std::string message;
        bool alreadyServed = false;
    };
    using Started = qm::Result<std::unique_ptr<DeviceServer>, StartError>;

    // Listens on D/EzUsb-<number> in `dir`, which must already pass
    // deviceDirectoryIsSafe. A negative number throws std::invalid_argument.
    static Started start(const std::string& dir, int number, Handler handler,
                         ServerOptions options = ServerOptions());

    // Removes the socket, closes every connection and joins all threads.
    ~DeviceServer();

    int number() const;
    const std::string& path() const;
    size_t connectionCount() const;

    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

  private:
    friend void testing::dropConnections(DeviceServer& server);
    struct Impl;
    explicit DeviceServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ezusb
