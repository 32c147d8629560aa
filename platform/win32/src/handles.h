// The process's handle table. Values come from a counter and are never
// reused, so a stale handle fails instead of reaching another object.
#pragma once

#include <windows.h>

#include <memory>

#include "ezusb/client.h"

namespace win32::detail {

struct ThreadObject;

// What a handle names: a device connection or a thread.
struct KernelObject {
    std::shared_ptr<ezusb::Connection> device;
    std::shared_ptr<ThreadObject> thread;
};

HANDLE addHandle(KernelObject object);
// An empty object when the value names nothing.
KernelObject findHandle(HANDLE handle);
// Removes the value from the table and returns what it named.
KernelObject takeHandle(HANDLE handle);
// Unload: forgets every handle; their objects go when their last user does.
void clearHandles();

// fork(): the table is held across the fork, so the child finds it whole.
void lockHandlesForFork();
void unlockHandlesAfterFork();  // in the parent
void resetHandleLockInChild();
// In the child: the handles it inherited name the parent's objects. Forgets
// them, closing its copies of their connections without a word to the board;
// the objects themselves are kept and never touched again, as a lock in them
// may have been held by a thread of the parent.
void forgetInheritedHandles();

}  // namespace win32::detail
