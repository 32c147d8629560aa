// The AutoRun walking pattern: a 1 walks across all-off lines, then a 0
// across all-on lines, one word every 500 ms.
#include "QuillmarUsb.h"
#include "TestDlg.h"

void CTestDlg::FillAutoRunTable() {
    m_wAutoRunTable[0] = 0x0000;
    // Entries 1 to 16 hold one set bit: 0x0001 at k = 1, 0x8000 at k = 16.
    for (int k = 1; k <= 16; ++k) m_wAutoRunTable[k] = static_cast<WORD>(1u << (k - 1));
    m_wAutoRunTable[17] = 0xFFFF;
    // The inverse walk: 0xFFFE at k = 18, 0x7FFF at k = 33.
    for (int k = 18; k <= 33; ++k) m_wAutoRunTable[k] = static_cast<WORD>(~(1u << (k - 18)));
}

void CTestDlg::AutoRunStep() {
    const WORD entry = m_wAutoRunTable[m_nAutoRunStep];
    m_nAutoRunStep = static_cast<BYTE>(m_nAutoRunStep + 1);
    // After entry 33 the index returns to 0, so it stays inside the table.
    if (m_nAutoRunStep == AUTORUN_STEPS) m_nAutoRunStep = 0;
    m_wOutput = entry;
    QuillmarUsb_WriteOutput(m_nBoard, m_wOutput);
    ShowOutputBoxes();
    m_wInput = QuillmarUsb_ReadInput(m_nBoard);
    ShowInputBoxes();
}

void CTestDlg::OnAutoRun() {
    m_bAutoRun = !m_bAutoRun;
    if (m_bAutoRun) {
        SetDlgItemText(IDC_AUTORUN, "Stop AutoRun?");
        // The output tick rebuilds the word from the boxes, so it is stopped while the pattern
        // supplies the word.
        KillTimer(TIMER_OUTPUT);
        KillTimer(TIMER_INPUT);
        SetTimer(TIMER_AUTORUN, 500, nullptr);
    } else {
        SetDlgItemText(IDC_AUTORUN, "Start AutoRun?");
        KillTimer(TIMER_AUTORUN);
        // The boxes still show the last pattern word, so the outputs carry on from it.
        SetTimer(TIMER_OUTPUT, 50, nullptr);
        SetTimer(TIMER_INPUT, 50, nullptr);
    }
}
