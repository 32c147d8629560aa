// The port control panel: the 50 ms output and input ticks keep the boxes
// and the board in step.
#include <cstdio>

#include "QuillmarUsb.h"
#include "TestDlg.h"

void CTestDlg::OutputTick() {
    for (int n = 0; n < 16; ++n) {
        const WORD bit = static_cast<WORD>(1u << n);
        if (GetDlgItem(IDC_OUT_BIT0 + n)->SendMessage(BM_GETCHECK) != 0) {
            m_wOutput |= bit;
        } else {
            m_wOutput &= static_cast<WORD>(~bit);
        }
    }
    QuillmarUsb_WriteOutput(m_nBoard, m_wOutput);
}

void CTestDlg::InputTick() {
    m_wInput = QuillmarUsb_ReadInput(m_nBoard);
    ShowInputBoxes();
}

void CTestDlg::ShowOutputBoxes() {
    for (int n = 0; n < 16; ++n)
        GetDlgItem(IDC_OUT_BIT0 + n)
            ->SendMessage(BM_SETCHECK, (m_wOutput >> n) & 1 ? BST_CHECKED : BST_UNCHECKED);
}

void CTestDlg::ShowInputBoxes() {
    for (int n = 0; n < 16; ++n)
        GetDlgItem(IDC_IN_BIT0 + n)
            ->SendMessage(BM_SETCHECK, (m_wInput >> n) & 1 ? BST_CHECKED : BST_UNCHECKED);
}

// "%04X" as the C runtime reads it: a value of up to four characters, a
// sign and 0x prefix allowed; no conversion leaves `word` unchanged.
static void ParseWord(const CString& text, WORD& word) {
    unsigned int value = 0;
    if (sscanf(text, "%04X", &value) == 1) word = static_cast<WORD>(value & 0xFFFF);
}

void CTestDlg::OnWriteOutput() {
    UpdateData(TRUE);
    ParseWord(m_strOutput, m_wOutput);
    KillTimer(TIMER_OUTPUT);
    ShowOutputBoxes();
    QuillmarUsb_WriteOutput(m_nBoard, m_wOutput);
    SetTimer(TIMER_OUTPUT, 50, nullptr);
}

void CTestDlg::OnReadInput() {
    m_wInput = QuillmarUsb_ReadInput(m_nBoard);
    m_strInput.Format("%04X", m_wInput);
    UpdateData(FALSE);
}

void CTestDlg::OnWriteIntrMask() {
    UpdateData(TRUE);
    ParseWord(m_strIntrMask, m_wIntrMask);
    QuillmarUsb_WriteIntrMask(m_nBoard, m_wIntrMask);
}
