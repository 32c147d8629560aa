// Library entry point: closing every slot when the library leaves a process
// leaves no board driving its outputs.
#include "QuillmarUsb.h"
#include "board_table.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        // Also in a child made by fork(): it starts from closed slots, and
        // its calls open connections of its own.
        boardlib::resetTable();
        return TRUE;
    }
    if (reason != DLL_PROCESS_DETACH) return TRUE;
#ifdef _WIN32
    // A non-null reserved pointer means the process is ending and its other
    // threads have already been stopped, possibly inside a slot's lock.
    if (reserved != nullptr) boardlib::processTerminating.store(true);
#else
    (void)reserved;
#endif
    QuillmarUsb_CloseAll();
    return TRUE;
}
