// Sleep and wsprintfA.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "win32/testing.h"

namespace {

using Clock = std::chrono::steady_clock;

// Checks the lower bound alone, because a scheduler may always wake a sleeper late.
TEST(Sleep, LastsAtLeastTheTimeAsked) {
    for (DWORD ms : {1u, 5u, 20u}) {
        const auto start = Clock::now();
        Sleep(ms);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(ms));
    }
}

// The limit is loose on purpose: 5 s over 100 calls allows 50 ms each, enough for a busy machine.
TEST(Sleep, ZeroOnlyYields) {
    const auto start = Clock::now();
    for (int i = 0; i < 100; ++i) Sleep(0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST(Sleep, SignalsDoNotCutItShort) {
    struct sigaction action {};
    // An empty handler is needed, since the default action of SIGUSR1 would end the process.
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the sleep sees EINTR
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);

    // Taken here because pthread_self() inside the lambda would name the signalling thread.
    const pthread_t sleeper = pthread_self();
    std::atomic<bool> done{false};
    // One signal about every 2 ms, so a 50 ms sleep is interrupted some 25 times.
    std::thread signaller([&] {
        while (!done) {
            pthread_kill(sleeper, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto start = Clock::now();
    Sleep(50);
    // Measured before the join, which would otherwise add to the time.
    const auto slept = Clock::now() - start;
    done = true;
    // Joined before the old handler is put back, so that no late signal meets the default action.
    signaller.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GE(slept, std::chrono::milliseconds(50));
}

TEST(Sleep, ARecorderKeepsEveryDurationInOrderAndOnlyWhileItExists) {
    Sleep(2);
    {
        win32::testing::SleepRecorder recorder;
        EXPECT_TRUE(recorder.pauses().empty()) << "a sleep before the recorder is not kept";
        for (DWORD ms : {3u, 0u, 1u}) Sleep(ms);
        // Sleeps of other threads are recorded too. The join fixes the order, so the 2 comes last.
        std::thread([] { Sleep(2); }).join();
        EXPECT_EQ(recorder.pauses(), (std::vector<DWORD>{3, 0, 1, 2}));
        recorder.clear();
        EXPECT_TRUE(recorder.pauses().empty());
    }
    // Falls between two recorders, so `next` must start out empty.
    Sleep(1);
    win32::testing::SleepRecorder next;
    EXPECT_TRUE(next.pauses().empty()) << "nothing is kept between recorders";
}

struct FormatCase {
    const char* format;
    int value;
    const char* text;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.format;
}

class Wsprintf : public ::testing::TestWithParam<FormatCase> {};

TEST_P(Wsprintf, FormatsAndCounts) {
    const FormatCase& c = GetParam();
    char buffer[64];
    // With no zero byte in the buffer beforehand, a missing terminator shows up as trailing x's.
    std::memset(buffer, 'x', sizeof buffer);
    // The count leaves out the terminator: 0x12 through %04X gives "0012" and 4.
    EXPECT_EQ(wsprintfA(buffer, c.format, c.value), static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(buffer, c.text);
}

INSTANTIATE_TEST_SUITE_P(Formats, Wsprintf,
                         ::testing::Values(FormatCase{"%c", 'A', "A"},
                                           FormatCase{"%c", 0xE9, "\xE9"},
                                           FormatCase{"\\\\.\\EzUsb-%d", 7, "\\\\.\\EzUsb-7"},
                                           FormatCase{"%04X", 0xBEEF, "BEEF"},
                                           FormatCase{"%04X", 0x12, "0012"}));

// The zero character counts as written, so the result is 1. It lands at index 0, the terminator at
// index 1, and the 'c' at index 2 stays.
TEST(Wsprintf, AnEmptyCharacterEndsTheText) {
    char buffer[8] = "abcdefg";
    EXPECT_EQ(wsprintfA(buffer, "%c", 0), 1);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], '\0');
    EXPECT_EQ(buffer[2], 'c');
}

// Of 1500 characters 1023 are kept; the terminator at index 1023 makes 1024 bytes, and index 1024
// still holds its 'x'.
TEST(Wsprintf, NeverWritesBeyond1024Bytes) {
    std::string buffer(2048, 'x');
    const std::string longText(1500, 'a');
    EXPECT_EQ(wsprintfA(&buffer[0], "%s", longText.c_str()), 1023);
    EXPECT_EQ(buffer.substr(0, 1023), std::string(1023, 'a'));
    EXPECT_EQ(buffer[1023], '\0');
    EXPECT_EQ(buffer[1024], 'x');
}

}  // namespace
