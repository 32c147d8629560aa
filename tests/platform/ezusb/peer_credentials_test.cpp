// Both ends check who is at the other end of the socket: only the same user,
// or root, is served or trusted. Needs root to play the other user.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ezusb/client.h"
#include "ezusb/device_dir.h"
#include "ezusb/ioctl.h"
#include "ezusb/protocol.h"
#include "support/test_device.h"

namespace {

constexpr uid_t kOtherUser = 65534;

class PeerCredentials : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
        dir_ = ezusb::deviceDirectory();
        const qm::Status made = ezusb::ensureDeviceDirectory(dir_);
        ASSERT_TRUE(made) << made.error();
    }

    static sockaddr_un addressOf(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        return address;
    }

    std::string dir_;
};

TEST_F(PeerCredentials, ClientRefusesADeviceServedByAnotherUser) {
    const std::string path = ezusb::socketPath(dir_, 5);
    unlink(path.c_str());  // one an earlier test in this process left
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The socket's credentials are taken when it starts listening.
        const sockaddr_un address = addressOf(path);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            seteuid(kOtherUser) != 0 || listen(fd, 4) != 0) {
            _exit(1);
        }
        if (write(ready[1], "r", 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    // A child that fails ends the pipe: the read returns instead of waiting.
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ezusb::Result error;
    EXPECT_EQ(ezusb::Connection::open(5, &error), nullptr);
    EXPECT_EQ(error.cause, ezusb::Failure::untrusted);
    EXPECT_EQ(error.error, EACCES);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    unlink(path.c_str());
}

TEST_F(PeerCredentials, ServerDropsAClientOfAnotherUser) {
    ezusb_test::TestDevice device(
        6, [](const ezusb::Request&) { return ezusb_test::success(std::vector<uint8_t>(64)); });
    const std::string path = device.server().path();
    // Open the way for the other user, as a careless setup might; the
    // server's own check must still turn it away.
    const std::string runtime = dir_.substr(0, dir_.rfind('/'));
    ASSERT_EQ(chmod(runtime.c_str(), 0711), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);
    ASSERT_EQ(chmod(path.c_str(), 0777), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(2);
        const sockaddr_un address = addressOf(path);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            _exit(3);
        }
        uint8_t request[ezusb::request::kSize + 4] = {};
        ezusb::putU32(request + ezusb::request::kMagic, ezusb::kMagic);
        ezusb::putU32(request + ezusb::request::kCode, EZUSB_IOCTL_BULK_READ);
        ezusb::putU32(request + ezusb::request::kInLen, 4);
        ezusb::putU32(request + ezusb::request::kOutLen, 64);
        send(fd, request, sizeof request, MSG_NOSIGNAL);
        uint8_t answer[16];
        const ssize_t n = recv(fd, answer, sizeof answer, 0);
        _exit(n <= 0 ? 0 : 4);  // 0: closed without an answer
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    chmod(dir_.c_str(), 0700);
    chmod(runtime.c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no user switch, 3: no connection, 4: served";
    EXPECT_EQ(device.calls(), 0);

    // The owner is still served.
    auto connection = ezusb::Connection::open(6);
    ASSERT_NE(connection, nullptr);
    uint8_t buffer[64];
    uint32_t pipe = 1, returned = 0;
    EXPECT_TRUE(connection->transact(EZUSB_IOCTL_BULK_READ, &pipe, 4, buffer, 64, &returned).ok());
}

}  // namespace
