// Dialog data exchange between members and controls.
#pragma once

#include "afx/cstring.h"
#include "afx/wnd.h"

class CDataExchange {
  public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

    BOOL m_bSaveAndValidate;  // TRUE: controls to members
    CWnd* m_pDlgWnd;

    // The control, remembered for the validation that follows; a missing
    // control fails the exchange.
    HWND PrepareCtrl(int id);
    HWND PrepareEditCtrl(int id);
    // Ends the exchange as failed (UpdateData returns FALSE).
    [[noreturn]] void Fail();

    int m_idLastControl = 0;
    BOOL m_bEditLastControl = FALSE;
};

void AFXAPI DDX_Text(CDataExchange* pDX, int id, CString& value);
// `value` is the index of the checked button among the radio buttons of the
// group that starts at `firstId`; -1 when none is checked.
void AFXAPI DDX_Radio(CDataExchange* pDX, int firstId, int& value);
// On load, limits the last edit control to `maxChars`; on save, fails when
// the text is longer.
void AFXAPI DDV_MaxChars(CDataExchange* pDX, const CString& value, int maxChars);
