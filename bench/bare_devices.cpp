/*
 * Answers fixed-size requests with fixed-size answers over Unix stream sockets, one listening
 * socket and one thread per device, so that a caller can time a bare round trip. The caller
 * connects to a device, passes the descriptor to the static exchange functions and gives it to
 * hangUp at the end. A serving thread handles one connection at a time until that connection ends.
 * The stop flag and the served descriptor, guarded by the device's mutex, let the destructor wake
 * blocked threads before it joins them.
 */
#include "bare_devices.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "ezusb/protocol.h"

namespace bench {

namespace {

constexpr size_t kRequestBytes = ezusb::request::kSize + 4;   // header and pipe word
constexpr size_t kAnswerBytes = ezusb::response::kSize + 64;  // header and one packet

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating null must fit as well, so a path exactly as long as sun_path is refused:
    // with 108 bytes on Linux, 107 characters is the limit.
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error(path + ": too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

bool sendAll(int fd, const uint8_t* bytes, size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE; otherwise SIGPIPE would end
        // the process.
        const ssize_t sent = send(fd, bytes, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

bool receiveAll(int fd, uint8_t* bytes, size_t n) {
    while (n > 0) {
        const ssize_t got = recv(fd, bytes, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

BareDevices::BareDevices(int count) : devices_(static_cast<size_t>(count)) {
    char dir[] = "/tmp/qm-bare-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        throw std::runtime_error("mkdtemp: " + std::string(strerror(errno)));
    dir_ = dir;
    for (int n = 0; n < count; ++n) {
        Device& device = devices_[static_cast<size_t>(n)];
        device.path = dir_ + "/bare-" + std::to_string(n);
        const sockaddr_un address = addressOf(device.path);
        device.listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (device.listenFd < 0 ||
            bind(device.listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
                0 ||
            listen(device.listenFd, 8) != 0) {
            throw std::runtime_error(device.path + ": " + strerror(errno));
        }
        // The thread holds a reference to its element, so devices_ must not be resized; it gets
        // its full size in the initializer list.
        device.thread = std::thread([this, &device] { serve(device); });
    }
}

BareDevices::~BareDevices() {
    // Set before any mutex is taken: a thread that locks later sees the flag and closes its new
    // connection itself, and one that stored served earlier gets it shut down below.
    stopping_.store(true);
    for (Device& device : devices_) {
        // Ends a blocked accept, and a connection a benchmark left open.
        if (device.listenFd >= 0) shutdown(device.listenFd, SHUT_RDWR);
        std::lock_guard<std::mutex> lock(device.mutex);
        if (device.served >= 0) shutdown(device.served, SHUT_RDWR);
    }
    for (Device& device : devices_) {
        if (device.thread.joinable()) device.thread.join();
        // Closed only after the join, so the thread cannot call accept on a descriptor number that
        // has meanwhile been reused.
        if (device.listenFd >= 0) close(device.listenFd);
        unlink(device.path.c_str());
    }
    rmdir(dir_.c_str());
}

void BareDevices::serve(Device& device) {
    while (!stopping_.load()) {
        const int fd = accept4(device.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        {
            std::lock_guard<std::mutex> lock(device.mutex);
            if (stopping_.load()) {
                close(fd);
                return;
            }
            device.served = fd;
        }
        uint8_t request[kRequestBytes];
        uint8_t answer[kAnswerBytes] = {};
        while (receiveAll(fd, request, sizeof request) && sendAll(fd, answer, sizeof answer)) {
        }
        // Clearing served and closing under one lock keeps the destructor from shutting down a
        // reused number.
        std::lock_guard<std::mutex> lock(device.mutex);
        device.served = -1;
        close(fd);
    }
}

int BareDevices::connect(int n) const {
    const sockaddr_un address = addressOf(devices_.at(static_cast<size_t>(n)).path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool BareDevices::exchange(int fd) {
    uint8_t request[kRequestBytes] = {};
    uint8_t answer[kAnswerBytes];
    return sendAll(fd, request, sizeof request) && receiveAll(fd, answer, sizeof answer);
}

bool BareDevices::guard(int fd) {
    const timeval limit{ezusb::kAnswerLimitMs / 1000, (ezusb::kAnswerLimitMs % 1000) * 1000};
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

bool BareDevices::guardedExchange(int fd) {
    int waiting = 0;
    // SIOCINQ gives the bytes received but not yet read. Leftovers would be taken for the start of
    // the next answer and shift it, so the exchange is refused.
    if (ioctl(fd, SIOCINQ, &waiting) != 0 || waiting != 0) return false;
    return exchange(fd);
}

void BareDevices::hangUp(int fd) {
    if (fd >= 0) close(fd);
}

}  // namespace bench
