// Device handles: opening by name, requests, closing, and handle values that
// are never reused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "ezusb/client.h"
#include "ezusb/device_dir.h"
#include "ezusb/ioctl.h"
#include "support/answer_limit.h"
#include "support/test_device.h"
#include "win32/testing.h"

using ezusb_test::failure;
using ezusb_test::success;
using ezusb_test::TestDevice;

namespace {

using Clock = std::chrono::steady_clock;

// Opens with the arguments that the recorder test below expects: write access, shared writing, an
// existing device.
HANDLE openDevice(int number) {
    char name[32];
    wsprintfA(name, EZUSB_DEVICE_NAME_FORMAT, number);
    return CreateFileA(name, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Reads up to 64 bytes from pipe 1; the pipe number is the request's whole input record. A null
// `returned` means the caller wants no byte count.
BOOL bulkRead(HANDLE device, uint8_t* packet, DWORD* returned = nullptr) {
    DWORD pipe = 1;
    return DeviceIoControl(device, EZUSB_IOCTL_BULK_READ, &pipe, sizeof pipe, packet, 64, returned,
                           nullptr);
}

// Bytes 1, 2, 3 and so on up to n. Starting at 1 keeps the data apart from a zeroed buffer, and a
// shifted copy does not compare equal.
std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i + 1);
    return v;
}

class DeviceName : public ::testing::TestWithParam<const char*> {};

TEST_P(DeviceName, OtherNamesAreNotFound) {
    // Board 1 is really there, so a name parsed too loosely would open it and fail the test.
    TestDevice device(1, [](const ezusb::Request&) { return success({}); });
    // Clears the last error so that a value left by an earlier call cannot pass the check.
    SetLastError(0);
    EXPECT_EQ(CreateFileA(GetParam(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                          nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Near misses of the one good name: a leading zero, a sign, other letter case, a trailing space,
// no prefix, no number, then empty and null.
INSTANTIATE_TEST_SUITE_P(Names, DeviceName,
                         ::testing::Values("\\\\.\\EzUsb-01", "\\\\.\\EzUsb-+1", "\\\\.\\ezusb-1",
                                           "\\\\.\\EzUsb-1 ", "EzUsb-1", "\\\\.\\EzUsb-", "",
                                           nullptr));

TEST(CreateFile, NoBoardAtThatNumberIsFileNotFound) {
    TestDevice device(1, [](const ezusb::Request&) { return success({}); });
    SetLastError(0);
    EXPECT_EQ(openDevice(0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The same setup opens under number 1, so the refusal above was about the number and not the
    // device.
    HANDLE h = openDevice(1);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_NE(h, nullptr);
    EXPECT_TRUE(CloseHandle(h));
}

TEST(CreateFile, AnUnsafeDeviceDirectoryIsAccessDenied) {
    TestDevice device(0, [](const ezusb::Request&) { return success({}); });
    const std::string dir = ezusb::deviceDirectory();
    // Mode 0770 lets the group into the directory. The board is still being served, so the refusal
    // comes from the directory's mode alone.
    ASSERT_EQ(chmod(dir.c_str(), 0770), 0);
    EXPECT_EQ(openDevice(0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
}

TEST(CreateFile, RecordsTheCallsArgumentsWhileARecorderExists) {
    win32::testing::OpenRecorder recorder;
    // The two made-up pointers only need to be non-null, since the record keeps just whether each
    // was null.
    SECURITY_ATTRIBUTES* security = reinterpret_cast<SECURITY_ATTRIBUTES*>(0x10);
    // No device is served in this test and the result is ignored: the arguments are recorded
    // whether or not the open succeeds. They differ from those of openDevice(), so the second
    // record below cannot be mistaken for this one.
    CreateFileA("\\\\.\\EzUsb-5", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, security, 2, 0x80,
                reinterpret_cast<HANDLE>(0x20));
    win32::testing::OpenRecord r = recorder.last();
    EXPECT_EQ(r.name, "\\\\.\\EzUsb-5");
    EXPECT_EQ(r.access, GENERIC_READ | GENERIC_WRITE);
    EXPECT_EQ(r.share, FILE_SHARE_READ);
    EXPECT_EQ(r.disposition, 2u);
    EXPECT_EQ(r.flags, 0x80u);
    EXPECT_FALSE(r.securityNull);
    EXPECT_FALSE(r.templateNull);

    openDevice(3);
    r = recorder.last();
    EXPECT_EQ(r.name, "\\\\.\\EzUsb-3");
    EXPECT_EQ(r.access, GENERIC_WRITE);
    EXPECT_EQ(r.share, FILE_SHARE_WRITE);
    EXPECT_EQ(r.disposition, OPEN_EXISTING);
    EXPECT_EQ(r.flags, 0u);
    EXPECT_TRUE(r.securityNull);
    EXPECT_TRUE(r.templateNull);
}

TEST(CreateFile, KeepsNothingOutsideARecorder) {
    openDevice(2);
    // Made after the call, so last() must still be an empty record.
    win32::testing::OpenRecorder recorder;
    EXPECT_EQ(recorder.last().name, "") << "the call before the recorder left no record";
    EXPECT_EQ(recorder.last().access, 0u);
}

TEST(DeviceIoControl, CarriesTheRequestAndReportsTheBytes) {
    TestDevice device(0, [](const ezusb::Request& r) {
        // A write is answered with no data but a count of 64, a read with 64 bytes, so the count
        // reported for a write cannot come from the answer's data.
        return r.code == EZUSB_IOCTL_BULK_WRITE ? success({}, 64) : success(counting(64));
    });
    HANDLE h = openDevice(0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    uint8_t packet[64] = {};
    DWORD returned = 0;
    ASSERT_TRUE(bulkRead(h, packet, &returned));
    EXPECT_EQ(returned, 64u);
    EXPECT_EQ(std::vector<uint8_t>(packet, packet + 64), counting(64));
    EXPECT_TRUE(bulkRead(h, packet));  // no count asked for

    uint8_t command[64] = {};
    // One non-zero byte in the middle shows that the command arrives unshifted and is not just a
    // zeroed buffer.
    command[32] = 0x34;
    DWORD pipe = 0;
    ASSERT_TRUE(DeviceIoControl(h, EZUSB_IOCTL_BULK_WRITE, &pipe, sizeof pipe, command, 64,
                                &returned, nullptr));
    EXPECT_EQ(returned, 64u);
    const auto seen = device.requests();
    // Two reads and then the write, which makes the write number 2.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].data, std::vector<uint8_t>(command, command + 64));
    EXPECT_TRUE(CloseHandle(h));
}

TEST(DeviceIoControl, FailureLeavesTheBufferAndSetsTheLastError) {
    std::atomic<int> calls{0};
    TestDevice device(0, [&calls](const ezusb::Request&) {
        // The first request fails; later ones succeed with 10 bytes.
        return ++calls == 1 ? failure(ERROR_INVALID_PARAMETER) : success(counting(10));
    });
    HANDLE h = openDevice(0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // 0xAA does not occur in the answer's bytes 1 to 10, so any byte written shows.
    std::vector<uint8_t> packet(64, 0xAA);
    // Starts at 99 so that the reset to 0 on failure can be seen.
    DWORD returned = 99;
    EXPECT_FALSE(bulkRead(h, packet.data(), &returned));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(packet, std::vector<uint8_t>(64, 0xAA));

    // A short transfer: only its bytes change.
    ASSERT_TRUE(bulkRead(h, packet.data(), &returned));
    EXPECT_EQ(returned, 10u);
    std::vector<uint8_t> expected = counting(10);
    // The 10 bytes received, then 54 bytes of the old fill.
    expected.resize(64, 0xAA);
    EXPECT_EQ(packet, expected);
    CloseHandle(h);
}

TEST(DeviceIoControl, LateAnswerFailsAndTheHandleStaysFailed) {
    // Answers may take 200 ms here, while the first one takes 500 ms. Held by pointer so the limit
    // can be lifted before the handle is opened again.
    auto limit = std::make_unique<ezusb_test::AnswerLimit>(200);
    std::atomic<bool> stall{true};
    TestDevice device(0, [&stall](const ezusb::Request&) {
        // exchange returns true once, so only the first request is held up.
        if (stall.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return success(counting(64));
    });
    HANDLE h = openDevice(0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> packet(64, 0xAA);
    const auto start = Clock::now();
    EXPECT_FALSE(bulkRead(h, packet.data()));
    // Only a lower bound: a busy machine may take longer to notice the time-out.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
    // By now the handler's 500 ms have passed and the late answer has been made. The next read
    // must fail and leave the buffer alone, not take that answer for its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(bulkRead(h, packet.data()));
    EXPECT_EQ(packet, std::vector<uint8_t>(64, 0xAA));
    EXPECT_TRUE(CloseHandle(h));
    limit.reset();

    // A fresh handle works, so the failure belonged to the old handle and not to the board.
    h = openDevice(0);
    EXPECT_TRUE(bulkRead(h, packet.data()));
    CloseHandle(h);
}

TEST(DeviceIoControl, OverlappedAndForeignHandlesAreRefused) {
    TestDevice device(0, [](const ezusb::Request&) { return success(counting(64)); });
    HANDLE h = openDevice(0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    uint8_t packet[64];
    DWORD pipe = 1, returned = 0;
    // Any non-null pointer will do, as the call is refused for having one at all.
    OVERLAPPED* overlapped = reinterpret_cast<OVERLAPPED*>(packet);
    EXPECT_FALSE(
        DeviceIoControl(h, EZUSB_IOCTL_BULK_READ, &pipe, 4, packet, 64, &returned, overlapped));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Refused before anything was sent to the device.
    EXPECT_EQ(device.calls(), 0);

    // A live handle of another kind: it is valid for waiting and closing, but not for device
    // requests.
    HANDLE thread = CreateThread(
        nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
    const uintptr_t v = reinterpret_cast<uintptr_t>(h);
    // The last two values lie close to the open device's handle, so a lookup that rounds or
    // guesses would find it.
    for (HANDLE other : {INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr), thread,
                         reinterpret_cast<HANDLE>(v + 1), reinterpret_cast<HANDLE>(v + 4000)}) {
        SetLastError(0);
        EXPECT_FALSE(bulkRead(other, packet));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(h);
}

TEST(Handles, ValuesAreNeverReused) {
    TestDevice device(0, [](const ezusb::Request&) { return success(counting(64)); });
    std::set<HANDLE> seen;
    HANDLE previous = nullptr;
    // Each round opens and closes one handle, then tries the one from the round before. That one
    // has been closed for a whole round, and a newer handle has been opened since, so a recycled
    // value would show as a duplicate in `seen`.
    for (int i = 0; i < 20; ++i) {
        HANDLE h = openDevice(0);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(seen.insert(h).second) << "value reused";
        ASSERT_TRUE(CloseHandle(h));
        if (previous != nullptr) {
            uint8_t packet[64];
            EXPECT_FALSE(bulkRead(previous, packet));
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        }
        previous = h;
    }
    // None of the reads on closed handles reached the device.
    EXPECT_EQ(device.calls(), 0);
}

TEST(Handles, CloseTwiceAndCloseOfNothingFail) {
    TestDevice device(0, [](const ezusb::Request&) { return success({}); });
    HANDLE h = openDevice(0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The usual failure value, null, and a number that no open in this test returned.
    for (HANDLE nothing :
         {INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(0x12345)}) {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(nothing));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    // The server saw the connection end.
    EXPECT_TRUE(device.waitForConnections(0));
}

TEST(Handles, CloseDuringARequestLetsThatRequestFinish) {
    std::promise<void> entered;
    std::atomic<bool> first{true};
    // The first request reports that it has arrived and then takes 100 ms, which leaves time to
    // close the handle under it. The flag matters because setting the promise a second time would
    // throw.
    TestDevice device(0, [&](const ezusb::Request&) {
        if (first.exchange(false)) {
            entered.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return success(counting(64));
    });
    HANDLE h = openDevice(0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    uint8_t packet[64] = {};
    // Needs a thread of its own: a deferred call would not start until get(), and the wait below
    // would never end.
    auto request = std::async(std::launch::async, [&] { return bulkRead(h, packet); });
    entered.get_future().wait();
    // The close succeeds at once from the caller's view, though the request is still running on
    // the other thread.
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_TRUE(request.get());
    // The last of the bytes 1 to 64, so the whole answer arrived after the close.
    EXPECT_EQ(packet[63], 64);
    // The closed handle takes no new request, even though the old one was allowed to finish.
    EXPECT_FALSE(bulkRead(h, packet));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The connection does end once the request is done; the close did not leave it open.
    EXPECT_TRUE(device.waitForConnections(0));
}

}  // namespace
