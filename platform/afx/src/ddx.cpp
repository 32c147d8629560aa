// Dialog data exchange: text fields, radio groups and the length check.
#include "afx/ddx.h"

#include <QString>

#include "afx/app.h"
#include "window.h"

// Remembers the control for the steps that follow: Fail returns the focus to it, and DDV_MaxChars
// limits it. A check must therefore come right after the exchange of its own field.
HWND CDataExchange::PrepareCtrl(int id) {
    CWnd* control = m_pDlgWnd->GetDlgItem(id);
    if (control == nullptr) Fail();
    m_idLastControl = id;
    m_bEditLastControl = FALSE;
    return control->m_hWnd;
}

HWND CDataExchange::PrepareEditCtrl(int id) {
    HWND control = PrepareCtrl(id);
    m_bEditLastControl = TRUE;
    return control;
}

void CDataExchange::Fail() {
    // The user is taken back to the control whose value failed.
    if (m_bSaveAndValidate && m_idLastControl != 0)
        if (CWnd* control = m_pDlgWnd->GetDlgItem(m_idLastControl)) control->SetFocus();
    // Throws a pointer to this very object, so the exchange must still exist where the exception
    // is caught.
    throw this;
}

void AFXAPI DDX_Text(CDataExchange* pDX, int id, CString& value) {
    HWND control = pDX->PrepareEditCtrl(id);
    if (pDX->m_bSaveAndValidate) {
        value = afx::detail::WindowText(control).c_str();
    } else {
        ::SendMessage(control, WM_SETTEXT, 0,
                      reinterpret_cast<LPARAM>(static_cast<LPCTSTR>(value)));
    }
}

// Value is the index among the radio buttons from firstId up to the next WS_GROUP control; other
// kinds are not counted. With the second of three checked, saving gives 1, and with none it gives
// -1. Loading -1 clears them all.
void AFXAPI DDX_Radio(CDataExchange* pDX, int firstId, int& value) {
    HWND first = pDX->PrepareCtrl(firstId);
    const auto& all = first->parent->children;
    size_t start = 0;
    while (start < all.size() && all[start] != first) ++start;
    if (pDX->m_bSaveAndValidate) value = -1;
    int index = 0;
    for (size_t i = start; i < all.size(); ++i) {
        HWND control = all[i];
        if (i > start && (control->style & WS_GROUP)) break;
        if (control->kind != afx::detail::Kind::RadioButton) continue;
        if (pDX->m_bSaveAndValidate) {
            if (::SendMessage(control, BM_GETCHECK, 0, 0) != BST_UNCHECKED) value = index;
        } else {
            ::SendMessage(control, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
        }
        ++index;
    }
}

void AFXAPI DDV_MaxChars(CDataExchange* pDX, const CString& value, int maxChars) {
    if (pDX->m_bSaveAndValidate) {
        // Counts UTF-16 units, not bytes: a Hangul syllable is 1 here but 3 bytes in UTF-8. A text
        // of exactly maxChars passes.
        if (QString::fromUtf8(static_cast<LPCTSTR>(value)).size() > maxChars) {
            CString prompt;
            prompt.Format("%d자 이하로 입력하십시오.", maxChars);
            AfxMessageBox(prompt, MB_OK);
            // Fail throws, so the message has to be shown before it.
            pDX->Fail();
        }
    } else if (pDX->m_idLastControl != 0 && pDX->m_bEditLastControl) {
        if (CWnd* control = pDX->m_pDlgWnd->GetDlgItem(pDX->m_idLastControl))
            control->SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(maxChars), 0);
    }
}
