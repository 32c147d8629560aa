// Window timers: Qt timers delivered as WM_TIMER, or, under the test seam,
// bookkeeping only, with the ticks delivered by the test.
#include "afx/wnd.h"
#include "seams.h"
#include "window.h"

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs,
                        void (*timerProc)(HWND, UINT, UINT_PTR, DWORD)) {
    if (!afx::detail::IsWindow(m_hWnd) || m_hWnd->timerHost == nullptr) return 0;
    // Setting a timer that runs replaces it, and its period starts afresh.
    KillTimer(id);
    afx::detail::Timer timer;
    timer.periodMs = elapseMs;
    timer.proc = timerProc;
    if (!afx::detail::TestSeams().manualTimers)
        timer.qtTimerId =
            m_hWnd->timerHost->startTimer(static_cast<int>(elapseMs), Qt::PreciseTimer);
    m_hWnd->timers[id] = timer;
    return id != 0 ? id : 1;
}

BOOL CWnd::KillTimer(UINT_PTR id) {
    if (!afx::detail::IsWindow(m_hWnd)) return FALSE;
    auto it = m_hWnd->timers.find(id);
    if (it == m_hWnd->timers.end()) return FALSE;
    if (it->second.qtTimerId != 0 && m_hWnd->timerHost != nullptr)
        m_hWnd->timerHost->killTimer(it->second.qtTimerId);
    m_hWnd->timers.erase(it);
    return TRUE;
}
