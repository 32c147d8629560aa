// A device served in the test's own device directory by a handler the test
// writes, with a log of the requests it saw.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ezusb/server.h"

namespace ezusb_test {

class TestDevice {
  public:
    // Starts serving `number`; throws when it cannot.
    TestDevice(int number, std::function<ezusb::Answer(const ezusb::Request&)> answer,
               ezusb::ServerOptions options = {});
    ~TestDevice();

    ezusb::DeviceServer& server() { return *server_; }
    std::vector<ezusb::Request> requests() const;
    int calls() const { return calls_.load(); }
    // Waits up to 5 s for the server to count `n` connections.
    bool waitForConnections(size_t n) const;

  private:
    mutable std::mutex mutex_;
    std::vector<ezusb::Request> requests_;
    std::atomic<int> calls_{0};
    std::unique_ptr<ezusb::DeviceServer> server_;
};

ezusb::Answer success(std::vector<uint8_t> data, uint32_t bytes = 0);
ezusb::Answer failure(uint32_t error);

// A plain socket to a device, for what the client would never send.
class RawClient {
  public:
    explicit RawClient(const std::string& path);
    ~RawClient();
    bool connected() const { return fd_ >= 0; }
    bool send(const std::vector<uint8_t>& bytes);
    // True when the peer closes the stream within 5 s, having sent nothing.
    bool closedWithoutAnswer();
    // Reads exactly n bytes within 5 s.
    bool read(uint8_t* buffer, size_t n);

  private:
    int fd_ = -1;
};

// A request header with the fields as given.
std::vector<uint8_t> requestHeader(uint32_t magic, uint32_t code, uint32_t inLen, uint32_t outLen);

}  // namespace ezusb_test
