// Compiled into the shared library itself: plays the system's load and
// unload notifications. The destructor runs at dlclose and when the process
// ends through exit().
#include "win32/dll_entry.h"

#include <dlfcn.h>
#include <pthread.h>

#include "fork.h"
#include "unload.h"

namespace {

// The module's load address, as the system's module handle is.
HINSTANCE thisModule() {
    static const char anchor = 0;
    Dl_info info;
    if (dladdr(&anchor, &info) == 0) return nullptr;
    return info.dli_fbase;
}

void prepareFork() {
    win32::detail::prepareFork();
}

void parentAfterFork() {
    win32::detail::parentAfterFork();
}

// To the library a child made by fork() is a process of its own: it attaches
// there afresh, once the platform has forgotten the parent's handles.
void childAfterFork() {
    win32::detail::childAfterFork();
    DllMain(thisModule(), DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((constructor)) void processAttach() {
    DllMain(thisModule(), DLL_PROCESS_ATTACH, nullptr);
    // Removed again when the library is unloaded (glibc ties the handlers to
    // the module that registered them).
    pthread_atfork(prepareFork, parentAfterFork, childAfterFork);
}

// Reserved stays null as for an unload by FreeLibrary: here the process's
// other threads are still running, also when it ends through exit().
__attribute__((destructor)) void processDetach() {
    DllMain(thisModule(), DLL_PROCESS_DETACH, nullptr);
    // The detach handling has told every poll thread to stop; wait until each
    // has really left our code.
    win32::detail::finishUnload();
}

}  // namespace
