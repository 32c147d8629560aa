// The interrupt panel and Board Info. A wait runs on a worker thread of its
// own, which shows the result itself, so the dialog keeps running.
#include "PortWord.h"
#include "QuillmarUsb.h"
#include "TestDlg.h"

static UINT WaitIntrThreadProc(LPVOID pParam) {
    const int board = static_cast<int>(reinterpret_cast<INT_PTR>(pParam));
    const WORD status = QuillmarUsb_WaitForIntr(board, 3000);
    CString text;
    text.Format("Interrupt Input : %04X\r\r\n", status);
    AfxMessageBox(text, MB_OK, 0);
    return 0;
}

void CTestDlg::OnWriteIntrMask() {
    UpdateData(TRUE);
    ParsePortWord(m_strIntrMask, m_wIntrMask);
    QuillmarUsb_WriteIntrMask(m_nBoard, m_wIntrMask);
}

void CTestDlg::OnIntrEnable() {
    const int enable = GetDlgItem(IDC_INTR_ENABLE)->SendMessage(BM_GETCHECK) != 0 ? 1 : 0;
    QuillmarUsb_WriteIntrEnable(m_nBoard, enable);
}

void CTestDlg::OnWaitIntr() {
    if (GetDlgItem(IDC_INTR_ENABLE)->SendMessage(BM_GETCHECK) != 0) {
        QuillmarUsb_ClearIntrStatus(m_nBoard);
        AfxBeginThread(WaitIntrThreadProc, reinterpret_cast<LPVOID>(static_cast<INT_PTR>(m_nBoard)),
                       THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
    } else {
        AfxMessageBox("Don't Set Interrupt Flag!", MB_OK, 0);
    }
}

void CTestDlg::OnBoardInfo() {
    Sleep(10);
    const BYTE id = QuillmarUsb_ReadInfo(m_nBoard);
    CString text;
    text.Format("%1d", id);
    AfxMessageBox(text, MB_OK, 0);
}
