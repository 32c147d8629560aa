// CDialog: the modal loop and the dialog manager's own handling of IDOK,
// IDCANCEL and WM_CLOSE.
#include "afx/dialog.h"

#include <QApplication>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>

#include "afx/app.h"
#include "seams.h"
#include "window.h"

// Lives on the stack of DoModal, and modal_ points to it only during that call. The result stays
// -1 unless EndDialog sets it.
struct CDialog::ModalState {
    QEventLoop loop;
    int result = -1;
    bool ended = false;
};

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
ON_MESSAGE(WM_INITDIALOG, HandleInitDialog)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

CDialog::~CDialog() = default;

namespace {

// Takes the first match in child order. Visibility is read from the style, as the dialog is not
// yet shown when DoModal asks.
HWND FirstTabStop(HWND window) {
    for (HWND child : window->children)
        if ((child->style & WS_TABSTOP) && child->widget && child->widget->isEnabled() &&
            (child->style & WS_VISIBLE))
            return child;
    return nullptr;
}

// A 200x100 dialog over an 800x600 owner at (0, 0) moves to (299, 249), because QRect puts the
// center at (399, 299).
void Center(QWidget* widget, QWidget* owner) {
    QRect area;
    if (owner != nullptr) {
        area = owner->frameGeometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    if (area.isEmpty()) return;
    const QSize size = widget->size();
    widget->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

}  // namespace

// Returns the value given to EndDialog, or -1 when the template is missing, this object already
// has a window or the window cannot be created.
INT_PTR CDialog::DoModal() {
    const afx::DialogTemplate* dlgTemplate = afx::FindDialogTemplate(m_nIDTemplate);
    if (dlgTemplate == nullptr || m_hWnd != nullptr) return -1;

    // Without a parent the owner is the main window, unless this is it.
    CWnd* owner = m_pParentWnd != nullptr ? m_pParentWnd : AfxGetMainWnd();
    if (owner == this) owner = nullptr;
    HWND ownerWindow = owner != nullptr ? owner->m_hWnd : nullptr;
    if (QWidget* active = afx::detail::ActiveOwnerWidget()) {
        // Owned by the innermost running dialog, which Win32 disables meanwhile.
        for (HWND modal : afx::detail::ModalWindows())
            if (modal->widget == active) ownerWindow = modal;
    }

    HWND window = afx::detail::CreateDialogWindow(this, *dlgTemplate, ownerWindow);
    if (window == nullptr) return -1;

    ModalState state;
    // Set before WM_INITDIALOG, since EndDialog does nothing without it and the handler may
    // already end the dialog.
    modal_ = &state;
    afx::detail::ModalWindows().push_back(window);
    HWND first = FirstTabStop(window);
    const LRESULT focusDefault = SendMessage(WM_INITDIALOG, reinterpret_cast<WPARAM>(first), 0);
    // A quit before exec has no effect on a QEventLoop, so a dialog ended during WM_INITDIALOG
    // must not enter the loop: nothing would end it again.
    if (!state.ended && afx::detail::IsWindow(window)) {
        QWidget* widget = window->widget;
        Center(widget, widget->parentWidget());
        widget->show();
        widget->activateWindow();
        // A handler that has set the focus itself returns FALSE, and its choice is kept.
        if (focusDefault && first != nullptr && first->widget) first->widget->setFocus();
        if (afx::detail::TestSeams().modalHook) {
            auto hook = afx::detail::TestSeams().modalHook;
            // The zero timer fires once the loop below runs, so the hook meets a dialog that is
            // shown and running. With widget as context, it is dropped if the widget goes first.
            QTimer::singleShot(0, widget, [this, hook] { hook(*this); });
        }
        state.loop.exec();
    }
    auto& modal = afx::detail::ModalWindows();
    modal.erase(std::remove(modal.begin(), modal.end(), window), modal.end());
    afx::detail::DestroyWindow(window);
    modal_ = nullptr;
    return state.result;
}

// Only records the result, hides the window and stops the loop; DoModal destroys the window
// afterwards. A handler can thus go on using the window after this call.
void CDialog::EndDialog(int result) {
    if (modal_ == nullptr) return;
    modal_->result = result;
    modal_->ended = true;
    if (afx::detail::IsWindow(m_hWnd) && m_hWnd->widget) m_hWnd->widget->hide();
    modal_->loop.quit();
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) {
    return OnInitDialog();
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // When validation fails the dialog stays open, so the user can correct the field.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

BOOL CDialog::OnCmdMsg(UINT id, int code) {
    if (CWnd::OnCmdMsg(id, code)) return TRUE;
    // Commands the dialog does not handle go on to the application.
    CWinApp* app = AfxGetApp();
    return app != nullptr && app->OnCmdMsg(id, code);
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE && afx::detail::IsWindow(m_hWnd)) {
        // The dialog manager turns WM_CLOSE into IDCANCEL, unless the Cancel
        // button is there and disabled.
        CWnd* cancel = GetDlgItem(IDCANCEL);
        if (cancel != nullptr && !cancel->IsWindowEnabled()) return 0;
        // Sent as a command instead of calling OnCancel directly, so a derived class's own message
        // map entry for IDCANCEL also applies.
        SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                    reinterpret_cast<LPARAM>(cancel != nullptr ? cancel->m_hWnd : nullptr));
        return 0;
    }
    return CWnd::DefWindowProc(message, wParam, lParam);
}
