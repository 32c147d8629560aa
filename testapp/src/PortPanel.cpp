// The port control panel: the 50 ms output and input ticks keep the boxes
// and the board in step.
#include "PortWord.h"
#include "QuillmarUsb.h"
#include "TestDlg.h"

// The check boxes are the source here: boxes 0 and 2 checked alone give 0x0005. The word is sent
// on every tick, changed or not.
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

// The reverse of OutputTick: the word is the source and the boxes follow.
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

void CTestDlg::OnWriteOutput() {
    UpdateData(TRUE);
    // Text without a hex number leaves m_wOutput as it was, and that word is sent again.
    ParsePortWord(m_strOutput, m_wOutput);
    KillTimer(TIMER_OUTPUT);
    // The boxes must show the new word before the timer restarts, or the next tick would send the
    // old one.
    ShowOutputBoxes();
    QuillmarUsb_WriteOutput(m_nBoard, m_wOutput);
    SetTimer(TIMER_OUTPUT, 50, nullptr);
}

void CTestDlg::OnReadInput() {
    m_wInput = QuillmarUsb_ReadInput(m_nBoard);
    m_strInput.Format("%04X", m_wInput);
    // Refreshes all three text fields from their members.
    UpdateData(FALSE);
}
