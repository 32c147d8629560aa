// A library with the platform's load and unload hook, standing in for the
// board library: it starts threads through CreateThread and tells them to
// stop in its process-detach handling. Each event is written as a line to
// the descriptor named by QM_PROBE_FD.
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "win32/dll_entry.h"

namespace {

std::atomic<bool> stopping{false};
int reportFd = -1;

void report(const char* line) {
    if (reportFd >= 0 && write(reportFd, line, std::strlen(line)) < 0) {
        // Nothing to tell anyone: the test sees the line missing.
    }
}

DWORD WINAPI worker(LPVOID) {
    while (!stopping.load()) Sleep(1);
    // Still in this library's code well after the detach handling returned.
    Sleep(50);
    report("thread-end\n");
    return 0;
}

DWORD WINAPI exitProcess(LPVOID) {
    Sleep(20);
    std::exit(0);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        const char* fd = std::getenv("QM_PROBE_FD");
        reportFd = fd != nullptr ? std::atoi(fd) : -1;
        report(instance != nullptr ? "attach\n" : "attach without a module handle\n");
    } else if (reason == DLL_PROCESS_DETACH) {
        report(reserved == nullptr ? "detach\n" : "detach with reserved set\n");
        stopping = true;
    }
    return TRUE;
}

// Starts `count` workers; every other one has its handle closed at once.
extern "C" __attribute__((visibility("default"))) int probe_start(int count) {
    for (int i = 0; i < count; ++i) {
        HANDLE h = CreateThread(nullptr, 0, worker, nullptr, 0, nullptr);
        if (h == nullptr) return 0;
        if (i % 2 == 0) CloseHandle(h);
    }
    return 1;
}

// Ends the process through exit() from a thread the library started.
extern "C" __attribute__((visibility("default"))) void probe_exit_from_thread() {
    CloseHandle(CreateThread(nullptr, 0, exitProcess, nullptr, 0, nullptr));
}
