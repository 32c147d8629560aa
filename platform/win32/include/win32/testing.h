// Test seams of the Win32 stand-in, for tests that link it statically.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace win32::testing {

// The arguments of a CreateFileA call.
struct OpenRecord {
    std::string name;
    DWORD access = 0;
    DWORD share = 0;
    DWORD disposition = 0;
    DWORD flags = 0;
    bool securityNull = true;
    bool templateNull = true;
};

// While one exists, CreateFileA records its arguments; otherwise nothing is
// kept, so a program's run leaves no record. One at a time.
class OpenRecorder {
  public:
    OpenRecorder();
    ~OpenRecorder();
    OpenRecorder(const OpenRecorder&) = delete;
    OpenRecorder& operator=(const OpenRecorder&) = delete;

    // The latest call since the recorder was made; empty fields before one.
    OpenRecord last() const;
};

// While one exists, every Sleep records the duration it was asked for, from
// any thread, in the order the calls began. One at a time.
class SleepRecorder {
  public:
    SleepRecorder();
    ~SleepRecorder();
    SleepRecorder(const SleepRecorder&) = delete;
    SleepRecorder& operator=(const SleepRecorder&) = delete;

    std::vector<DWORD> pauses() const;
    void clear();
};

// Threads started by CreateThread whose start routine has not returned.
// Joins the ended ones first.
size_t liveThreads();

// Threads started by CreateThread and not joined yet, ended or not.
size_t unjoinedThreads();

}  // namespace win32::testing
