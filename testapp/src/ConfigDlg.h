// CConfigDlg: the board selection dialog shown when several boards are attached.
#pragma once

#include "afxwin.h"
#include "resource.h"

class CConfigDlg : public CDialog {
  public:
    explicit CConfigDlg(CWnd* pParent = nullptr);

    enum { IDD = IDD_CONFIG_DIALOG };

    BYTE m_nCount = 0;  // boards the library counted
    BYTE m_nSelected;   // the chosen slot, 0 to 7; 255: none
    CString m_strId0;   // "ID : <id>" of the board in slot 0, or empty
    CString m_strId1;
    CString m_strId2;
    CString m_strId3;
    CString m_strId4;
    CString m_strId5;
    CString m_strId6;
    CString m_strId7;
    int m_nRadio;  // checked radio button: slot index, -1 for none

    CString& IdText(int slot);

  protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    DECLARE_MESSAGE_MAP()
};
