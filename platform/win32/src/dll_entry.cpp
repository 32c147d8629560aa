// Compiled into the shared library itself: plays the system's load and
// unload notifications. The destructor runs at dlclose and when the process
// ends through exit().
#include "win32/dll_entry.h"

#include <dlfcn.h>

#include "unload.h"

namespace {

// The module's load address, as the system's module handle is.
HINSTANCE thisModule() {
    static const char anchor = 0;
    Dl_info info;
    if (dladdr(&anchor, &info) == 0) return nullptr;
    return info.dli_fbase;
}

__attribute__((constructor)) void processAttach() {
    DllMain(thisModule(), DLL_PROCESS_ATTACH, nullptr);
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
