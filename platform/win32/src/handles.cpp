// The handle table and CloseHandle.
#include "handles.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <vector>

#include "no_destroy.h"
#include "threads.h"

namespace win32::detail {

namespace {

using Objects = std::map<uintptr_t, KernelObject>;

struct Table {
    // Every request looks its handle up: lookups share the lock, so client
    // threads of many boards never wait for one another here.
    std::shared_mutex mutex;
    Objects objects;
    // Multiples of 4 like the system's; far from 0 and from
    // INVALID_HANDLE_VALUE, and a 64-bit counter never wraps.
    uintptr_t next = 0x104;
};

Table& table() {
    static NoDestroy<Table> instance;
    return instance.get();
}

// What forked children inherited, kept for the process's life.
std::vector<Objects>& inherited() {
    static NoDestroy<std::vector<Objects>> instance;
    return instance.get();
}

}  // namespace

HANDLE addHandle(KernelObject object) {
    Table& t = table();
    std::lock_guard<std::shared_mutex> lock(t.mutex);
    const uintptr_t value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

KernelObject findHandle(HANDLE handle) {
    Table& t = table();
    std::shared_lock<std::shared_mutex> lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.objects.end() ? KernelObject{} : it->second;
}

KernelObject takeHandle(HANDLE handle) {
    Table& t = table();
    std::lock_guard<std::shared_mutex> lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.objects.end()) return KernelObject{};
    KernelObject object = std::move(it->second);
    t.objects.erase(it);
    return object;
}

void clearHandles() {
    Objects gone;
    {
        Table& t = table();
        std::lock_guard<std::shared_mutex> lock(t.mutex);
        gone.swap(t.objects);
    }
    // Connections close here, outside the lock.
}

void lockHandlesForFork() {
    table().mutex.lock();
}

void unlockHandlesAfterFork() {
    table().mutex.unlock();
}

void resetHandleLockInChild() {
    // The lock knows its holder by thread id, which the child's one thread
    // does not share: it cannot unlock it, so it starts a lock anew.
    new (&table().mutex) std::shared_mutex();
}

void forgetInheritedHandles() {
    Table& t = table();
    for (auto& entry : t.objects) {
        if (entry.second.device) entry.second.device->abandon();
    }
    inherited().push_back(std::move(t.objects));
    t.objects.clear();
}

}  // namespace win32::detail

using namespace win32::detail;

extern "C" BOOL WINAPI CloseHandle(HANDLE object) {
    KernelObject taken = takeHandle(object);
    if (!taken.device && !taken.thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A device connection closes once no request of another thread still
    // uses it; a thread runs on and is joined once it has ended.
    if (taken.thread) {
        taken.thread.reset();
        reapEndedThreads();
    }
    return TRUE;
}
