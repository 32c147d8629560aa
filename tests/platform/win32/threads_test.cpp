// Threads: start, wait, ids, handles closed while a thread runs, and joining
// so that ended threads do not pile up.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "win32/testing.h"

namespace {

using Clock = std::chrono::steady_clock;

// A thread body that runs until released.
struct Gate {
    // Set by the test to let the thread go on.
    std::atomic<bool> open{false};
    // Set on entry, which shows that the thread has started.
    std::atomic<bool> ran{false};
    // Set just before the routine returns, so the thread may still be alive for a moment after it
    // reads true.
    std::atomic<bool> finished{false};

    // Static so that it fits CreateThread, with the Gate passed as the parameter. The Gate must
    // outlive the last store to `finished`, so a test waits for the thread or for that flag before
    // its Gate goes out of scope.
    static DWORD WINAPI run(LPVOID parameter) {
        Gate* gate = static_cast<Gate*>(parameter);
        gate->ran = true;
        while (!gate->open) Sleep(1);
        gate->finished = true;
        return 0;
    }
};

DWORD WINAPI returnAtOnce(LPVOID) {
    return 0;
}

// Polls every millisecond for up to 5 s and returns false on timeout. The condition is checked
// before the clock, so it is tried at least once.
bool eventually(const std::function<bool()>& condition) {
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(Threads, WaitTimesOutWhileRunningThenSucceeds) {
    Gate gate;
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 0, Gate::run, &gate, 0, &id);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(eventually([&] { return gate.ran.load(); })) << "runs at once";
    // A timeout of 0 only asks for the state and does not block.
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    const auto start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(h, 30), WAIT_TIMEOUT);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
    gate.open = true;
    EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
    // Needs no polling: the flag is stored before the routine returns, and the wait succeeds only
    // after that.
    EXPECT_TRUE(gate.finished);
    // An ended thread stays signalled.
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(h));
    // Closing ends the handle's use even though the same wait succeeded a moment ago.
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Carries the exit code inside the pointer value itself, so no storage has to outlive the thread.
DWORD WINAPI returnTheParameter(LPVOID parameter) {
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter));
}

TEST(Threads, ExitCodeIsStillActiveWhileRunningThenWhatTheRoutineReturned) {
    Gate gate;
    HANDLE running = CreateThread(nullptr, 0, Gate::run, &gate, 0, nullptr);
    ASSERT_NE(running, nullptr);
    // A start value that neither check expects, so the call must have written the code.
    DWORD code = 7;
    EXPECT_TRUE(GetExitCodeThread(running, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    gate.open = true;
    ASSERT_EQ(WaitForSingleObject(running, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(running, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(running);

    // Any value, STILL_ACTIVE's own included, once the thread has ended.
    for (DWORD value : {DWORD{0x8001}, DWORD{STILL_ACTIVE}, DWORD{0xFFFFFFFF}}) {
        HANDLE h =
            CreateThread(nullptr, 0, returnTheParameter,
                         reinterpret_cast<LPVOID>(static_cast<uintptr_t>(value)), 0, nullptr);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
        EXPECT_TRUE(GetExitCodeThread(h, &code));
        // A routine may return STILL_ACTIVE itself, so the code alone cannot tell whether a thread
        // has ended; the wait before it does.
        EXPECT_EQ(code, value);
        CloseHandle(h);
        EXPECT_FALSE(GetExitCodeThread(h, &code)) << "a closed handle";
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

// The gate opens about 20 ms later from another thread, so the wait normally blocks first. That
// thread is joined before the gate it refers to goes away.
TEST(Threads, InfiniteWaitReturnsWhenTheThreadEnds) {
    Gate gate;
    HANDLE h = CreateThread(nullptr, 0, Gate::run, &gate, 0, nullptr);
    ASSERT_NE(h, nullptr);
    std::thread opener([&] {
        Sleep(20);
        gate.open = true;
    });
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(gate.finished);
    opener.join();
    CloseHandle(h);
}

// Each thread is finished and its handle closed before the next one starts, so this also shows
// that neither ids nor handles are reused straight away over ten rounds.
TEST(Threads, IdsAndHandlesAreDistinct) {
    std::set<DWORD> ids;
    std::set<HANDLE> handles;
    for (int i = 0; i < 10; ++i) {
        DWORD id = 0;
        HANDLE h = CreateThread(nullptr, 0, returnAtOnce, nullptr, 0, &id);
        ASSERT_NE(h, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(ids.insert(id).second);
        EXPECT_TRUE(handles.insert(h).second);
        EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
        CloseHandle(h);
    }
}

TEST(Threads, HandleClosedWhileRunningLeavesTheThreadRunning) {
    Gate gate;
    HANDLE h = CreateThread(nullptr, 0, Gate::run, &gate, 0, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(CloseHandle(h));
    // Counts threads of the whole process, so it relies on earlier tests having left none running.
    EXPECT_EQ(win32::testing::liveThreads(), 1u);
    gate.open = true;
    // Also keeps the gate alive until the thread has made its last use of it.
    EXPECT_TRUE(eventually([&] { return gate.finished.load(); }));
    // Joined once it has ended, with no handle left to close.
    EXPECT_TRUE(eventually([] { return win32::testing::liveThreads() == 0; }));
    EXPECT_EQ(win32::testing::unjoinedThreads(), 0u);
}

// Covers both orders: a handle closed after its thread ended, where nothing may stay unjoined, and
// handles closed while the threads still run, which are collected later.
TEST(Threads, EndedThreadsDoNotPileUp) {
    for (int i = 0; i < 50; ++i) {
        HANDLE h = CreateThread(nullptr, 0, returnAtOnce, nullptr, 0, nullptr);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
        ASSERT_TRUE(CloseHandle(h));
        EXPECT_EQ(win32::testing::unjoinedThreads(), 0u);
    }
    // Handles closed before the thread ended: joined by a later CreateThread.
    const size_t before = win32::testing::unjoinedThreads();
    Gate gates[5];
    // The gates are still shut, so all five threads outlive their handles and the unjoined count
    // rises by exactly five.
    for (Gate& gate : gates) CloseHandle(CreateThread(nullptr, 0, Gate::run, &gate, 0, nullptr));
    EXPECT_EQ(win32::testing::unjoinedThreads(), before + 5);
    for (Gate& gate : gates) gate.open = true;
    for (Gate& gate : gates) EXPECT_TRUE(eventually([&] { return gate.finished.load(); }));
    // `finished` is set before the routine returns; the pause gives the threads time to end fully,
    // so that the next CreateThread can join them.
    Sleep(10);
    // gates[0] is already open, so this thread ends by itself. It may still count as unjoined in
    // the next check, hence a limit of 1 and not 0.
    HANDLE h = CreateThread(nullptr, 0, Gate::run, &gates[0], 0, nullptr);
    EXPECT_LE(win32::testing::unjoinedThreads(), 1u);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
}

// A creation flag of 4 and a missing routine are both refused with an invalid parameter error; the
// result is null, not INVALID_HANDLE_VALUE.
TEST(Threads, RefusedStartsReturnNull) {
    SetLastError(0);
    EXPECT_EQ(CreateThread(nullptr, 0, returnAtOnce, nullptr, 4 /* suspended */, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    SetLastError(0);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Null, INVALID_HANDLE_VALUE and a made-up number must all fail cleanly with an error instead of
// being followed as pointers.
TEST(Threads, WaitOnWhatIsNoThreadFails) {
    for (HANDLE h :
         {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x7777)}) {
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST(LastError, BelongsToEachThread) {
    SetLastError(42);
    // Starts at 1, so the 0 expected below must have come from the thread.
    DWORD inThread = 1;
    HANDLE h = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            *static_cast<DWORD*>(p) = GetLastError();
            // Must not reach the creating thread, whose own value of 42 is checked after this
            // thread has ended.
            SetLastError(7);
            return 0;
        },
        &inThread, 0, nullptr);
    ASSERT_NE(h, nullptr);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    EXPECT_EQ(inThread, 0u);
    EXPECT_EQ(GetLastError(), 42u);
}

}  // namespace
