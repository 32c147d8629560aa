// CreateThread, WaitForSingleObject, GetExitCodeThread, and the registry of threads not yet
// joined.
#include "threads.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <list>
#include <memory>

#include "handles.h"
#include "no_destroy.h"
#include "win32/testing.h"

namespace win32::detail {

namespace {

// Keeps each std::thread reachable until it is joined, even after its handle is closed: destroying
// a joinable std::thread ends the process.
struct Registry {
    std::mutex mutex;
    std::list<std::shared_ptr<ThreadObject>> unjoined;
};

Registry& registry() {
    static NoDestroy<Registry> instance;
    return instance.get();
}

// The threads of the parents of a forked child, kept for the process's life.
std::list<std::shared_ptr<ThreadObject>>& inherited() {
    static NoDestroy<std::list<std::shared_ptr<ThreadObject>>> instance;
    return instance.get();
}

std::atomic<DWORD> lastThreadId{0};

// Takes the thread's own mutex, and is called with the registry's held. That order is fixed: code
// holding a thread's mutex must not lock the registry.
bool hasFinished(ThreadObject& t) {
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.finished;
}

}  // namespace

void reapEndedThreads() {
    std::list<std::shared_ptr<ThreadObject>> ended;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (auto it = r.unjoined.begin(); it != r.unjoined.end();) {
            // Taken before the splice, which moves the node into `ended`; stepping on from `it`
            // afterwards would walk that list instead.
            auto next = std::next(it);
            if (hasFinished(**it)) ended.splice(ended.end(), r.unjoined, it);
            it = next;
        }
    }
    // Outside the lock: the thread is past its routine and only exiting.
    for (auto& t : ended) t->thread.join();
}

// Blocks until every registered routine has returned, so the threads must have been told to stop
// first. The list is swapped out so that the waiting happens without the registry lock.
void joinAllThreads() {
    std::list<std::shared_ptr<ThreadObject>> all;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        all.swap(r.unjoined);
    }
    for (auto& t : all) {
        // A thread cannot join itself, so when the caller is one of the registered threads it is
        // detached instead.
        if (t->thread.get_id() == std::this_thread::get_id()) {
            t->thread.detach();
        } else {
            t->thread.join();
        }
    }
}

void lockThreadsForFork() {
    registry().mutex.lock();
}

void unlockThreadsAfterFork() {
    registry().mutex.unlock();
}

// Runs in the child with the registry still locked by lockThreadsForFork, so it must not lock
// again. The entries are moved, not erased: their std::threads are joinable, yet name threads that
// do not exist in the child.
void forgetInheritedThreads() {
    Registry& r = registry();
    inherited().splice(inherited().end(), r.unjoined);
}

}  // namespace win32::detail

namespace win32::testing {

size_t liveThreads() {
    detail::reapEndedThreads();
    detail::Registry& r = detail::registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    size_t running = 0;
    // Checked again, as a thread may have ended since the reaping above.
    for (auto& t : r.unjoined) running += detail::hasFinished(*t) ? 0 : 1;
    return running;
}

size_t unjoinedThreads() {
    detail::Registry& r = detail::registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.unjoined.size();
}

}  // namespace win32::testing

using namespace win32::detail;

extern "C" HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start,
                                      LPVOID parameter, DWORD creationFlags, LPDWORD threadId) {
    if (start == nullptr || creationFlags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Joining here keeps ended threads from piling up in a program that starts many and closes no
    // handles.
    reapEndedThreads();
    auto object = std::make_shared<ThreadObject>();
    // Ids are multiples of 4: the first thread gets 4, the second 8. A failed start uses up its
    // number.
    object->id = (lastThreadId.fetch_add(1) + 1) * 4;
    try {
        Registry& r = registry();
        // Held from the start of the thread until it is listed, so neither a fork nor
        // joinAllThreads can fall between the two and miss it.
        std::lock_guard<std::mutex> lock(r.mutex);
        // The routine holds the object too: the handle may be closed, and the
        // registry let go, while it still runs.
        object->thread = std::thread([object, start, parameter] {
            const DWORD code = start(parameter);
            // Taken only after the routine has returned, so waits with a time limit and exit code
            // queries are not held up while it runs. Exit code and flag change together under it.
            std::lock_guard<std::mutex> done(object->mutex);
            object->exitCode = code;
            object->finished = true;
            object->ended.notify_all();
        });
        r.unjoined.push_back(object);
    } catch (const std::exception&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The thread may already be running by now, so its routine cannot count on finding the id
    // here.
    if (threadId != nullptr) *threadId = object->id;
    KernelObject kernelObject;
    kernelObject.thread = object;
    return addHandle(std::move(kernelObject));
}

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    // This copy keeps the thread object alive through the wait, even if another thread closes the
    // handle meanwhile.
    KernelObject object = findHandle(handle);
    if (!object.thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    ThreadObject& t = *object.thread;
    std::unique_lock<std::mutex> lock(t.mutex);
    if (milliseconds == INFINITE) {
        t.ended.wait(lock, [&] { return t.finished; });
        return WAIT_OBJECT_0;
    }
    // With 0 milliseconds this only polls. The flag stays set once the thread has ended, so later
    // waits succeed at once.
    const bool finished =
        t.ended.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return t.finished; });
    return finished ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

extern "C" BOOL WINAPI GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
    KernelObject object = findHandle(handle);
    if (!object.thread || exitCode == nullptr) {
        // The handle is judged first: a bad handle gives 6 even when exitCode is null as well, and
        // 87 means the handle was good.
        SetLastError(object.thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ThreadObject& t = *object.thread;
    // A routine that itself returns 259 looks here as if it were still running; only a wait tells
    // the two apart.
    std::lock_guard<std::mutex> lock(t.mutex);
    *exitCode = t.finished ? t.exitCode : STILL_ACTIVE;
    return TRUE;
}
