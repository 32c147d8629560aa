#include "fork.h"

#include "handles.h"
#include "threads.h"

namespace win32::detail {

// One order everywhere: the thread registry before the handle table.
void prepareFork() {
    lockThreadsForFork();
    lockHandlesForFork();
}

void parentAfterFork() {
    unlockHandlesAfterFork();
    unlockThreadsAfterFork();
}

void childAfterFork() {
    forgetInheritedHandles();
    forgetInheritedThreads();
    resetHandleLockInChild();
    unlockThreadsAfterFork();
}

}  // namespace win32::detail
