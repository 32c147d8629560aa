/*
 * Plays a device's server to a single client from a fixed list of replies. The constructor binds
 * and listens on the device's socket, then starts a thread that accepts one connection and, for
 * each reply, reads one whole request before sending the reply's bytes unchecked. The destructor
 * writes a byte to a pipe that every wait also polls, so the thread can be joined wherever it is
 * blocked.
 */
#include "scripted_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "ezusb/device_dir.h"
#include "ezusb/protocol.h"

namespace ezusb_test {

namespace {

// Stop wins even when fd is readable too. Nobody reads the stop byte, so once it is written every
// later wait returns false as well.
bool waitReadable(int fd, int stopFd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    while (poll(p, 2, -1) < 0) {
    }
    return (p[1].revents & POLLIN) == 0;
}

bool readExactly(int fd, int stopFd, uint8_t* buffer, size_t n) {
    size_t got = 0;
    while (got < n) {
        if (!waitReadable(fd, stopFd)) return false;
        const ssize_t r = recv(fd, buffer + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

ScriptedServer::ScriptedServer(int number, std::vector<std::vector<uint8_t>> replies,
                               bool closeAfterReplies)
    : replies_(std::move(replies)), closeAfterReplies_(closeAfterReplies) {
    const std::string dir = ezusb::deviceDirectory();
    const qm::Status made = ezusb::ensureDeviceDirectory(dir);
    if (!made) throw std::runtime_error(made.error());
    const std::string path = ezusb::socketPath(dir, number);
    // bind fails with EADDRINUSE if a socket file is left under this name.
    unlink(path.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        listen(listenFd_, 4) != 0 || pipe2(stopPipe_, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot serve " + path);
    }
    // Started last, since run() uses both the listening socket and the pipe. The socket already
    // listens, so a client can connect before the thread reaches accept.
    thread_ = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() {
    const char stop = 1;
    if (write(stopPipe_[1], &stop, 1) != 1) std::terminate();
    // Joined before the descriptors are closed, as the thread may still be using them.
    thread_.join();
    close(listenFd_);
    close(stopPipe_[0]);
    close(stopPipe_[1]);
}

bool ScriptedServer::readRequest(int fd) {
    uint8_t header[ezusb::request::kSize];
    if (!readExactly(fd, stopPipe_[0], header, sizeof header)) return false;
    const uint32_t code = ezusb::getU32(header + ezusb::request::kCode);
    size_t body = ezusb::getU32(header + ezusb::request::kInLen);
    // A write with in_len 1 and out_len 3 has a body of 4 bytes; for a code that carries no data,
    // out_len adds nothing. Bytes left unread here would be taken for the next header.
    if (ezusb::requestCarriesData(code)) body += ezusb::getU32(header + ezusb::request::kOutLen);
    std::vector<uint8_t> rest(body);
    return body == 0 || readExactly(fd, stopPipe_[0], rest.data(), body);
}

void ScriptedServer::run() {
    if (!waitReadable(listenFd_, stopPipe_[0])) return;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    for (const auto& reply : replies_) {
        if (!readRequest(fd)) break;
        if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(reply.size()))
            break;
    }
    // Left open, the connection gives the client silence after the last reply rather than an end
    // of stream.
    if (!closeAfterReplies_) {
        // Hold the stream open, reading whatever comes, until told to stop.
        uint8_t sink[256];
        while (waitReadable(fd, stopPipe_[0]) && recv(fd, sink, sizeof sink, 0) > 0) {
        }
    }
    close(fd);
}

// The bytes field is written as given, not taken from data.size(), so a test can make the two
// disagree.
std::vector<uint8_t> response(uint32_t magic, uint32_t result, uint32_t error, uint32_t bytes,
                              std::vector<uint8_t> data) {
    uint8_t header[ezusb::response::kSize];
    ezusb::putU32(header + ezusb::response::kMagic, magic);
    ezusb::putU32(header + ezusb::response::kResult, result);
    ezusb::putU32(header + ezusb::response::kError, error);
    ezusb::putU32(header + ezusb::response::kBytes, bytes);
    data.insert(data.begin(), header, header + sizeof header);
    return data;
}

}  // namespace ezusb_test
