// Worker threads: AfxBeginThread and CWinThread.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "afx/app.h"

// Starts worker functions on detached threads that can be held back until resumed. AfxBeginThread
// sets `running` from CREATE_SUSPENDED, and the new thread waits for it before calling the
// function; ResumeThread sets it and wakes the thread. The CWinThread and the thread share this
// state, so it outlives whichever lets go first.
struct CWinThread::Start {
    std::mutex mutex;
    std::condition_variable resumed;
    bool running = false;
};

CWinThread::~CWinThread() = default;

DWORD CWinThread::ResumeThread() {
    if (start_ == nullptr) return static_cast<DWORD>(-1);
    std::lock_guard<std::mutex> lock(start_->mutex);
    // Like a suspend count: 1 if the thread was still held, 0 if it was already released.
    const DWORD previous = start_->running ? 0 : 1;
    start_->running = true;
    start_->resumed.notify_all();
    return previous;
}

CWinThread* AFXAPI AfxBeginThread(AFX_THREADPROC proc, LPVOID parameter, int priority, UINT,
                                  DWORD createFlags, LPSECURITY_ATTRIBUTES) {
    auto* thread = new CWinThread;
    thread->m_nThreadPriority = priority;
    auto start = std::make_shared<CWinThread::Start>();
    start->running = (createFlags & CREATE_SUSPENDED) == 0;
    thread->start_ = start;
    try {
        std::thread([thread, proc, parameter, start] {
            {
                std::unique_lock<std::mutex> lock(start->mutex);
                // The predicate covers a resume that came before the wait began.
                start->resumed.wait(lock, [&] { return start->running; });
            }
            proc(parameter);
            if (thread->m_bAutoDelete) delete thread;
        }).detach();
    } catch (const std::system_error&) {
        // No thread was started, so nothing else will delete the object.
        delete thread;
        return nullptr;
    }
    return thread;
}
