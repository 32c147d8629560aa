// CTestDlg: the main test dialog. This file's class is split by concern:
// TestDlg.cpp the frame (start, Exit, system menu, painting, timers),
// PortPanel.cpp the port control panel, AutoRun.cpp the walking pattern,
// IntrPanel.cpp the interrupt panel and Board Info.
#pragma once

#include "afxwin.h"
#include "resource.h"

class CTestDlg : public CDialog {
  public:
    explicit CTestDlg(CWnd* pParent = nullptr);
    ~CTestDlg() override;

    enum { IDD = IDD_MAIN_DIALOG };
    enum { AUTORUN_STEPS = 34 };

    int m_nBoard = 0;      // slot of the board in use, 0 to 7
    WORD m_wOutput = 0;    // the output word last written or about to be
    WORD m_wInput = 0;     // the input word last read
    WORD m_wIntrMask = 0;  // the interrupt mask last written
    WORD m_wAutoRunTable[AUTORUN_STEPS] = {};
    BYTE m_nAutoRunStep = 0;  // next AutoRun entry
    BOOL m_bAutoRun = FALSE;  // AutoRun runs
    CString m_strOutput;      // field IDC_OUTPUT_VALUE
    CString m_strInput;       // field IDC_INPUT_VALUE
    CString m_strIntrMask;    // field IDC_INTR_MASK

  protected:
    HICON m_hIcon;  // shared application icon, never destroyed here

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg void OnAutoRun();
    afx_msg void OnWriteOutput();
    afx_msg void OnReadInput();
    afx_msg void OnWriteIntrMask();
    afx_msg void OnIntrEnable();
    afx_msg void OnWaitIntr();
    afx_msg void OnBoardInfo();

    // Chooses and opens the board; FALSE when none could be opened.
    BOOL OpenBoard();
    void FillAutoRunTable();
    void AutoRunStep();
    void OutputTick();
    void InputTick();
    void ShowOutputBoxes();
    void ShowInputBoxes();

    DECLARE_MESSAGE_MAP()
};
