// The last error of CreateFileA and DeviceIoControl for each way an open or
// a request fails: the Win32 values the library has always seen.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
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

// Formats the device name into a 32-byte buffer and opens it for writing. A failed open comes back
// as INVALID_HANDLE_VALUE, which the tests assert against before using the handle; the caller
// closes it.
HANDLE openDevice(int number) {
    char name[32];
    wsprintfA(name, EZUSB_DEVICE_NAME_FORMAT, number);
    return CreateFileA(name, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Makes one 64-byte bulk read on pipe 1 and returns the last error it left. 0 means the read
// succeeded, so it doubles as a mismatch for each case that expects an error.
DWORD failedReadError(HANDLE h) {
    DWORD pipe = 1;
    uint8_t packet[64];
    // Cleared first, so that an error left by an earlier call cannot pass for this one's.
    SetLastError(0);
    if (DeviceIoControl(h, EZUSB_IOCTL_BULK_READ, &pipe, sizeof pipe, packet, 64, nullptr,
                        nullptr)) {
        return 0;
    }
    return GetLastError();
}

// The answer followed by its own copy, for a server that sends more bytes than the one request
// calls for.
std::vector<uint8_t> twice(const std::vector<uint8_t>& answer) {
    std::vector<uint8_t> both = answer;
    both.insert(both.end(), answer.begin(), answer.end());
    return both;
}

// A request that fails: its last error, then the next request's (the same
// when only that request failed, not connected when the stream broke).
struct BrokenCase {
    const char* name;
    // shared_ptr<void> lets a case hold either kind of server, and still destroys it as the type
    // it was made with.
    std::function<std::shared_ptr<void>()> serve;  // device 0, as long as it lives
    DWORD first;
    DWORD then;
};

// Found by gtest through the argument's namespace; a failing case is then shown by name instead of
// as raw bytes.
void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.name;
}

// A device that answers every request with the error value `answered`.
BrokenCase answering(const char* name, uint32_t answered, DWORD lastError) {
    // Both reads expect the same error: an error answer leaves the stream in step, so the handle
    // goes on working. `answered` is captured by value because the handler runs long after this
    // function has returned.
    return {name,
            [answered] {
                return std::make_shared<TestDevice>(
                    0, [answered](const ezusb::Request&) { return failure(answered); });
            },
            lastError, lastError};
}

class FailedRequest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(FailedRequest, SetsTheLastError) {
    const BrokenCase& c = GetParam();
    // Held until the test ends, since both reads need the server that accepted the open.
    const std::shared_ptr<void> server = c.serve();
    HANDLE h = openDevice(0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(failedReadError(h), c.first);
    // The second read uses the same handle without reopening, which tells a single failed request
    // from a broken stream.
    EXPECT_EQ(failedReadError(h), c.then);
    CloseHandle(h);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedRequest,
    ::testing::Values(
        answering("InvalidFunction", ERROR_INVALID_FUNCTION, ERROR_INVALID_FUNCTION),
        answering("FileNotFound", ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND),
        answering("AccessDenied", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED),
        answering("NotEnoughMemory", ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_ENOUGH_MEMORY),
        answering("GenFailure", ERROR_GEN_FAILURE, ERROR_GEN_FAILURE),
        answering("InvalidParameter", ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER),
        answering("SemTimeout", ERROR_SEM_TIMEOUT, ERROR_SEM_TIMEOUT),
        answering("DeviceNotConnected", ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED),
        // A failure without a reason, and one no server sends.
        answering("NoReason", 0, ERROR_GEN_FAILURE), answering("Unlisted", 50, ERROR_GEN_FAILURE),
        BrokenCase{"MalformedAnswer",
                   [] {
                       // One bad answer is enough to give up the stream: the first read reports a
                       // general failure and the next one finds the device not connected.
                       return std::make_shared<ScriptedServer>(
                           0, std::vector<std::vector<uint8_t>>{response(0x31555A46, 1, 0, 0)});
                   },
                   ERROR_GEN_FAILURE, ERROR_DEVICE_NOT_CONNECTED},
        // The answer and more in one read.
        BrokenCase{"BytesNobodyAskedFor",
                   [] {
                       const auto answer =
                           response(ezusb::kMagic, 1, 0, 4, std::vector<uint8_t>(4, 1));
                       // The first script entry holds two answers back to back, the second a
                       // single good one. The second read must fail all the same: after surplus
                       // bytes the handle is not used to fetch another answer.
                       return std::make_shared<ScriptedServer>(
                           0, std::vector<std::vector<uint8_t>>{twice(answer), answer});
                   },
                   ERROR_GEN_FAILURE, ERROR_DEVICE_NOT_CONNECTED},
        BrokenCase{"DeviceGoesAway",
                   [] {
                       // The answer is a success with `drop` set, so the error comes from the lost
                       // connection and not from an error value sent by the device.
                       return std::make_shared<TestDevice>(0, [](const ezusb::Request&) {
                           ezusb::Answer answer = success({});
                           answer.drop = true;
                           return answer;
                       });
                   },
                   ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LastError, ArgumentsBeyondTheProtocolAreInvalidParameter) {
    TestDevice device(0, [](const ezusb::Request&) { return success({}); });
    HANDLE h = openDevice(0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // One byte over the limit. The buffer is zero-filled and serves as input too, so its first
    // four bytes ask for pipe 0.
    std::vector<uint8_t> big(ezusb::kMaxLength + 1);
    SetLastError(0);
    EXPECT_FALSE(DeviceIoControl(h, EZUSB_IOCTL_BULK_READ, big.data(), 4, big.data(),
                                 ezusb::kMaxLength + 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // No call counted means the length was refused before a request reached the device.
    EXPECT_EQ(device.calls(), 0);
    CloseHandle(h);
}

}  // namespace
