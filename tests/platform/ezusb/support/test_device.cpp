/*
 * Gives the tests both ends of a device socket: a real server whose answers the test writes, and a
 * bare client that can send it anything. TestDevice wraps the test's handler so that each request
 * is logged and counted before it is answered. success and failure build the answers such a
 * handler returns. RawClient connects to a socket path, and requestHeader lays out the bytes to
 * send through it, well formed or not.
 */
#include "test_device.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "ezusb/device_dir.h"
#include "ezusb/protocol.h"

namespace ezusb_test {

TestDevice::TestDevice(int number, std::function<ezusb::Answer(const ezusb::Request&)> answer,
                       ezusb::ServerOptions options) {
    const std::string dir = ezusb::deviceDirectory();
    const qm::Status made = ezusb::ensureDeviceDirectory(dir);
    if (!made) throw std::runtime_error(made.error());
    auto started = ezusb::DeviceServer::start(
        dir, number,
        [this, answer](const ezusb::Request& request, ezusb::Answer& reply) {
            {
                // The lock ends before the handler runs, so a slow handler does not hold up
                // requests().
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            // Counted before the handler runs, so calls() includes a request still being answered.
            ++calls_;
            reply = answer(request);
        },
        std::move(options));
    if (!started) throw std::runtime_error(started.error());
    server_ = std::move(started.value());
}

TestDevice::~TestDevice() {
    // The server's handler uses the log, mutex and counter through `this`, so the server goes
    // first.
    server_.reset();
}

std::vector<ezusb::Request> TestDevice::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool TestDevice::waitForConnections(size_t n) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server_->connectionCount() != n) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

ezusb::Answer success(std::vector<uint8_t> data, uint32_t bytes) {
    ezusb::Answer answer;
    answer.ok = true;
    answer.data = std::move(data);
    answer.bytes = bytes;
    return answer;
}

ezusb::Answer failure(uint32_t error) {
    ezusb::Answer answer;
    answer.error = error;
    return answer;
}

RawClient::RawClient(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

RawClient::~RawClient() {
    if (fd_ >= 0) close(fd_);
}

bool RawClient::send(const std::vector<uint8_t>& bytes) {
    // MSG_NOSIGNAL turns a write to a closed peer into a false return instead of a SIGPIPE that
    // ends the test program.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

bool RawClient::closedWithoutAnswer() {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return false;
    uint8_t byte;
    const ssize_t n = recv(fd_, &byte, 1, 0);
    // A Unix socket closed with bytes still unread reports a reset rather than an end of stream;
    // both mean closed.
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

bool RawClient::read(uint8_t* buffer, size_t n) {
    size_t got = 0;
    // A stream may hand over the answer in pieces, so a short read goes round again.
    while (got < n) {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) return false;
        const ssize_t r = recv(fd_, buffer + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

std::vector<uint8_t> requestHeader(uint32_t magic, uint32_t code, uint32_t inLen, uint32_t outLen) {
    std::vector<uint8_t> header(ezusb::request::kSize);
    ezusb::putU32(header.data() + ezusb::request::kMagic, magic);
    ezusb::putU32(header.data() + ezusb::request::kCode, code);
    ezusb::putU32(header.data() + ezusb::request::kInLen, inLen);
    ezusb::putU32(header.data() + ezusb::request::kOutLen, outLen);
    return header;
}

}  // namespace ezusb_test
