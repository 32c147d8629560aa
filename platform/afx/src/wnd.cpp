// CWnd: sending messages, the message map before the default processing,
// and the window operations the program uses.
#include "afx/wnd.h"

#include <QApplication>
#include <QThread>
#include <set>
#include <vector>

#include "afx/ddx.h"
#include "afx/menu.h"
#include "window.h"

namespace afx::detail {

struct CurrentMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Default() needs the message being handled; handlers can nest.
static thread_local std::vector<CurrentMessage> currentMessages;

// False while no QApplication exists, so SendMessage tests qApp itself before it tries to hand
// work to that thread.
bool OnGuiThread() {
    return qApp != nullptr && QThread::currentThread() == qApp->thread();
}

}  // namespace afx::detail

using afx::detail::Kind;

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A call from another thread is queued to the GUI thread and the caller blocks until it has
    // run, which is why the lambda may capture locals by reference. The GUI thread must not be
    // waiting for the caller meanwhile, or both hang.
    if (qApp != nullptr && !afx::detail::OnGuiThread()) {
        LRESULT result = 0;
        QMetaObject::invokeMethod(
            qApp, [&] { result = SendMessage(window, message, wParam, lParam); },
            Qt::BlockingQueuedConnection);
        return result;
    }
    // Tested after the hop, on the GUI thread, so a window destroyed while the call was queued
    // answers 0.
    if (!afx::detail::IsWindow(window)) return 0;
    return window->wnd->WindowProc(message, wParam, lParam);
}

// The derived part is already gone here, so virtual calls made while the window is destroyed reach
// CWnd's own versions.
CWnd::~CWnd() {
    if (m_hWnd != nullptr) afx::detail::DestroyWindow(m_hWnd);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessage(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    auto& current = afx::detail::currentMessages;
    // Pushed before dispatch so that a handler calling Default() finds its own message on top; a
    // nested send pushes above it and pops again before returning.
    current.push_back({message, wParam, lParam});
    LRESULT result = 0;
    if (message == WM_COMMAND) {
        // A handled command leaves the result at 0; only an unhandled one reaches the default
        // processing.
        if (!OnCommand(wParam, lParam)) result = DefWindowProc(message, wParam, lParam);
    } else if (const AFX_MSGMAP_ENTRY* e = FindMessageEntry(message, 0, 0)) {
        result = e->pfn(this, wParam, lParam);
    } else {
        result = DefWindowProc(message, wParam, lParam);
    }
    current.pop_back();
    return result;
}

// Splits wParam: 0x000103E9 gives id 1001 from the low word and notification code 1 from the high
// word.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
    return OnCmdMsg(LOWORD(wParam), HIWORD(wParam));
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!afx::detail::IsWindow(m_hWnd)) return 0;
    if (m_hWnd->kind == Kind::Dialog)
        return afx::detail::TopLevelProc(m_hWnd, message, wParam, lParam);
    return afx::detail::ControlProc(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() {
    const auto& current = afx::detail::currentMessages;
    if (current.empty()) return 0;
    // A copy, not a reference: default processing can send further messages, and a push may
    // reallocate the vector.
    const afx::detail::CurrentMessage m = current.back();
    return DefWindowProc(m.message, m.wParam, m.lParam);
}

// The base handlers ignore their arguments and replay the stacked message, so a derived handler
// that passes on altered values does not change what is processed.
void CWnd::OnSysCommand(UINT, LPARAM) {
    Default();
}
void CWnd::OnPaint() {
    Default();
}
void CWnd::OnTimer(UINT_PTR) {
    Default();
}
HCURSOR CWnd::OnQueryDragIcon() {
    return reinterpret_cast<HCURSOR>(Default());
}
void CWnd::OnClose() {
    Default();
}

// Searches direct children only; with duplicate ids the first in the list wins.
CWnd* CWnd::GetDlgItem(int id) const {
    if (!afx::detail::IsWindow(m_hWnd)) return nullptr;
    for (HWND child : m_hWnd->children)
        if (child->id == id) return child->wnd;
    return nullptr;
}

void CWnd::SetDlgItemText(int id, LPCTSTR text) {
    if (CWnd* item = GetDlgItem(id)) item->SetWindowText(text);
}

UINT CWnd::GetDlgItemText(int id, CString& text) const {
    // Emptied first, so a missing item yields an empty string and length 0.
    text.Empty();
    if (CWnd* item = GetDlgItem(id)) item->GetWindowText(text);
    return static_cast<UINT>(text.GetLength());
}

void CWnd::SetWindowText(LPCTSTR text) {
    SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""));
}

void CWnd::GetWindowText(CString& text) const {
    text = afx::detail::IsWindow(m_hWnd) ? afx::detail::WindowText(m_hWnd).c_str() : "";
}

// Returns whether the window was disabled before the call, and keeps WS_DISABLED in step with the
// widget so that GetStyle agrees.
BOOL CWnd::EnableWindow(BOOL enable) {
    if (!afx::detail::IsWindow(m_hWnd) || !m_hWnd->widget) return FALSE;
    const BOOL wasDisabled = !m_hWnd->widget->isEnabled();
    m_hWnd->widget->setEnabled(enable != FALSE);
    if (enable) {
        m_hWnd->style &= ~WS_DISABLED;
    } else {
        m_hWnd->style |= WS_DISABLED;
    }
    return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const {
    return afx::detail::IsWindow(m_hWnd) && m_hWnd->widget && m_hWnd->widget->isEnabled();
}

BOOL CWnd::IsWindowVisible() const {
    return afx::detail::IsWindow(m_hWnd) && m_hWnd->widget && m_hWnd->widget->isVisible();
}

BOOL CWnd::IsIconic() const {
    return afx::detail::IsWindow(m_hWnd) && m_hWnd->widget && m_hWnd->widget->isMinimized();
}

void CWnd::GetClientRect(LPRECT rect) const {
    *rect = RECT{0, 0, 0, 0};
    if (!afx::detail::IsWindow(m_hWnd) || !m_hWnd->widget) return;
    rect->right = m_hWnd->widget->width();
    rect->bottom = m_hWnd->widget->height();
}

int CWnd::GetDlgCtrlID() const {
    return afx::detail::IsWindow(m_hWnd) ? m_hWnd->id : 0;
}

DWORD CWnd::GetStyle() const {
    return afx::detail::IsWindow(m_hWnd) ? m_hWnd->style : 0;
}

CWnd* CWnd::SetFocus() {
    if (afx::detail::IsWindow(m_hWnd) && m_hWnd->widget) m_hWnd->widget->setFocus();
    return nullptr;
}

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

HICON CWnd::GetIcon(BOOL bigIcon) const {
    // The global function, because the member SendMessage is not const.
    return reinterpret_cast<HICON>(
        ::SendMessage(m_hWnd, WM_GETICON, bigIcon ? ICON_BIG : ICON_SMALL, 0));
}

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (const CDataExchange*) {
        // A thrown CDataExchange pointer is the signal that validation failed; other exceptions
        // pass through. Nothing here restores values already exchanged.
        return FALSE;
    }
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}
