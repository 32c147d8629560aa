/*
 * Teardown runs in order: threads end before the handles are cleared.
 */
#include "unload.h"

#include "devices.h"
#include "handles.h"
#include "threads.h"

namespace win32::detail {

void finishUnload() {
    joinAllThreads();
    clearHandles();
    clearOpenRecord();
}

}  // namespace win32::detail
