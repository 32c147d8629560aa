// The last error of CreateFileA and DeviceIoControl for each way an open or
// a request fails: the Win32 values the library has always seen.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <ostream>
#include <vector>

#include "ezusb/ioctl.h"
#include "ezusb/protocol.h"
#include "support/scripted_server.h"
#include "support/test_device.h"

using ezusb_test::failure;
using ezusb_test::response;
using ezusb_test::ScriptedServer;
using ezusb_test::success;
using ezusb_test::TestDevice;

namespace {

HANDLE openDevice(int number) {
    char name[32];
    wsprintfA(name, EZUSB_DEVICE_NAME_FORMAT, number);
    return CreateFileA(name, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

DWORD failedReadError(HANDLE h) {
    DWORD pipe = 1;
    uint8_t packet[64];
    SetLastError(0);
    if (DeviceIoControl(h, EZUSB_IOCTL_BULK_READ, &pipe, sizeof pipe, packet, 64, nullptr,
                        nullptr)) {
        return 0;
    }
    return GetLastError();
}

struct AnsweredCase {
    uint32_t answered;  // the response's error field
    DWORD lastError;
};

void PrintTo(const AnsweredCase& c, std::ostream* os) {
    *os << c.answered << " -> " << c.lastError;
}

class AnsweredError : public ::testing::TestWithParam<AnsweredCase> {};

TEST_P(AnsweredError, BecomesTheLastError) {
    const AnsweredCase& c = GetParam();
    TestDevice device(0, [&c](const ezusb::Request&) { return failure(c.answered); });
    HANDLE h = openDevice(0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(failedReadError(h), c.lastError);
    // Only that request failed: the next one is answered the same way.
    EXPECT_EQ(failedReadError(h), c.lastError);
    CloseHandle(h);
}

INSTANTIATE_TEST_SUITE_P(
    Values, AnsweredError,
    ::testing::Values(AnsweredCase{ERROR_INVALID_FUNCTION, ERROR_INVALID_FUNCTION},
                      AnsweredCase{ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
                      AnsweredCase{ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
                      AnsweredCase{ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
                      AnsweredCase{ERROR_GEN_FAILURE, ERROR_GEN_FAILURE},
                      AnsweredCase{ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
                      AnsweredCase{ERROR_SEM_TIMEOUT, ERROR_SEM_TIMEOUT},
                      AnsweredCase{ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED},
                      // A failure without a reason, and one no server sends.
                      AnsweredCase{0, ERROR_GEN_FAILURE}, AnsweredCase{50, ERROR_GEN_FAILURE}));

TEST(LastError, AMalformedAnswerIsGenFailureThenNotConnected) {
    ScriptedServer server(0, {response(0x31555A46, 1, 0, 0)});
    HANDLE h = openDevice(0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(failedReadError(h), ERROR_GEN_FAILURE);
    EXPECT_EQ(failedReadError(h), ERROR_DEVICE_NOT_CONNECTED);
    CloseHandle(h);
}

TEST(LastError, BytesNobodyAskedForAreGenFailure) {
    const auto answer = response(ezusb::kMagic, 1, 0, 4, std::vector<uint8_t>(4, 1));
    std::vector<uint8_t> twice = answer;
    twice.insert(twice.end(), answer.begin(), answer.end());
    ScriptedServer server(0, {twice, answer});
    HANDLE h = openDevice(0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(failedReadError(h), ERROR_GEN_FAILURE);  // the answer and more in one read
    CloseHandle(h);
}

TEST(LastError, ADeviceThatGoesAwayIsNotConnected) {
    TestDevice device(0, [](const ezusb::Request&) {
        ezusb::Answer answer = success({});
        answer.drop = true;
        return answer;
    });
    HANDLE h = openDevice(0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(failedReadError(h), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(failedReadError(h), ERROR_DEVICE_NOT_CONNECTED);
    CloseHandle(h);
}

TEST(LastError, ArgumentsBeyondTheProtocolAreInvalidParameter) {
    TestDevice device(0, [](const ezusb::Request&) { return success({}); });
    HANDLE h = openDevice(0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> big(ezusb::kMaxLength + 1);
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(h, EZUSB_IOCTL_BULK_READ, big.data(), 4, big.data(),
                                 ezusb::kMaxLength + 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(device.calls(), 0);
    CloseHandle(h);
}

}  // namespace
