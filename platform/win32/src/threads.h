// Threads started by CreateThread. Each is joinable; the process joins it
// once it has ended, and the unload hook joins every one still running, so no
// thread is left in code that is being unmapped.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace win32::detail {

struct ThreadObject {
    DWORD id = 0;
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;  // the start routine has returned
    DWORD exitCode = 0;     // what it returned, once finished
    std::thread thread;     // joined by whoever takes it off the registry

    ~ThreadObject() {
        if (thread.joinable()) thread.detach();
    }
};

// Joins the threads whose start routine has returned.
void reapEndedThreads();

// Joins every thread not yet joined, waiting for those still running; the
// calling thread itself is detached instead. Then forgets them all.
void joinAllThreads();

// fork(): the registry is held across the fork, so the child finds it whole.
void lockThreadsForFork();
void unlockThreadsAfterFork();
// In the child: none of the registered threads runs there, so none may be
// joined; their objects are kept and never touched again.
void forgetInheritedThreads();

}  // namespace win32::detail
