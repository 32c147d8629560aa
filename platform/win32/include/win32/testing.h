// Test seams of the Win32 stand-in, for tests that link it statically.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace win32::testing {

// The arguments of the latest CreateFileA call.
struct OpenRecord {
    std::string name;
    DWORD access = 0;
    DWORD share = 0;
    DWORD disposition = 0;
    DWORD flags = 0;
    bool securityNull = true;
    bool templateNull = true;
};
OpenRecord lastOpen();

// Threads started by CreateThread whose start routine has not returned.
// Joins the ended ones first.
size_t liveThreads();

// Threads started by CreateThread and not joined yet, ended or not.
size_t unjoinedThreads();

}  // namespace win32::testing
