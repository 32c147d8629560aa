/*
 * Carries the main dialog from start to Exit. Start-up opens a board, puts it in a known state and
 * only then starts the two 50 ms timers. From then on OnTimer hands each tick to the panel code,
 * which shares the board slot and the port words with the button handlers through the dialog's
 * members. Exit stops the timers before it zeroes the outputs and closes the board.
 */
#include "TestDlg.h"

#include <cstdlib>

#include "AboutDlg.h"
#include "ConfigDlg.h"
#include "QuillmarUsb.h"

BEGIN_MESSAGE_MAP(CTestDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_WM_TIMER()
ON_BN_CLICKED(IDC_AUTORUN, OnAutoRun)
ON_BN_CLICKED(IDC_OUTPUT_WRITE, OnWriteOutput)
ON_BN_CLICKED(IDC_INPUT_READ, OnReadInput)
ON_BN_CLICKED(IDC_INTR_MASK_WRITE, OnWriteIntrMask)
ON_BN_CLICKED(IDC_INTR_ENABLE, OnIntrEnable)
ON_BN_CLICKED(IDC_WAIT_INTR, OnWaitIntr)
ON_BN_CLICKED(IDC_BOARD_INFO, OnBoardInfo)
END_MESSAGE_MAP()

CTestDlg::CTestDlg(CWnd* pParent) : CDialog(IDD, pParent) {
    m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

CTestDlg::~CTestDlg() = default;

// Runs in both directions: UpdateData(TRUE) fills the strings from the fields, UpdateData(FALSE)
// the fields from the strings. Each DDV check follows the DDX call of its own field, as MFC
// requires; four characters are enough for a 16-bit word in hex.
void CTestDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_OUTPUT_VALUE, m_strOutput);
    DDV_MaxChars(pDX, m_strOutput, 4);
    DDX_Text(pDX, IDC_INPUT_VALUE, m_strInput);
    DDV_MaxChars(pDX, m_strInput, 4);
    DDX_Text(pDX, IDC_INTR_MASK, m_strIntrMask);
    DDV_MaxChars(pDX, m_strIntrMask, 4);
}

BOOL CTestDlg::OpenBoard() {
    if (QuillmarUsb_Find() == 1) {
        // The one board need not be in slot 0: open the slot that holds it.
        for (int k = 0; k < 8; ++k) {
            if (QuillmarUsb_Open(k)) {
                m_nBoard = k;
                return TRUE;
            }
        }
        return FALSE;
    }
    if (QuillmarUsb_Find() <= 1) return FALSE;

    CConfigDlg dlg;
    dlg.DoModal();  // returns only through OK: Cancel ends the process
    m_nBoard = dlg.m_nSelected;
    // No choice arrives as 255, since a radio index of -1 becomes 255 when cast to BYTE, and is
    // turned down here.
    if (m_nBoard < 0 || m_nBoard > 7) return FALSE;
    return QuillmarUsb_Open(m_nBoard) != 0;
}

BOOL CTestDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    CMenu* pSysMenu = GetSystemMenu(FALSE);
    if (pSysMenu != nullptr) {
        CString strAboutMenu;
        strAboutMenu.LoadString(IDS_ABOUTBOX);
        if (!strAboutMenu.IsEmpty()) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
        }
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    m_wIntrMask = 0;
    m_wInput = 0;
    m_wOutput = 0;

    // Without a board the process ends here, so the code below can rely on m_nBoard being an open
    // slot.
    if (!OpenBoard()) {
        AfxMessageBox("Cannot Open Device!", MB_OK, 0);
        exit(0);
    }

    FillAutoRunTable();
    m_nAutoRunStep = 0;
    m_bAutoRun = FALSE;

    QuillmarUsb_WriteOutput(m_nBoard, m_wOutput);
    QuillmarUsb_WriteIntrEnable(m_nBoard, 0);
    QuillmarUsb_WriteIntrMask(m_nBoard, m_wIntrMask);

    // Started last, because each tick uses the open board and the words set above.
    SetTimer(TIMER_OUTPUT, 50, nullptr);
    SetTimer(TIMER_INPUT, 50, nullptr);
    return TRUE;
}

// The timers stop first, since a later output tick would send the boxes' word over the final 0.
// That 0 has to go out before the slot is closed.
void CTestDlg::OnOK() {
    KillTimer(TIMER_AUTORUN);
    KillTimer(TIMER_OUTPUT);
    KillTimer(TIMER_INPUT);
    QuillmarUsb_WriteOutput(m_nBoard, 0);
    QuillmarUsb_Close(m_nBoard);
    CDialog::OnOK();
}

void CTestDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    // Windows uses the low four bits of a system command itself, so they are masked off: 0x0012
    // still matches 0x0010.
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        CDialog::OnSysCommand(nID, lParam);
    }
}

void CTestDlg::OnPaint() {
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);

        const int cxIcon = GetSystemMetrics(SM_CXICON);
        const int cyIcon = GetSystemMetrics(SM_CYICON);
        CRect rect;
        GetClientRect(&rect);
        // Centres the icon, rounding an odd gap up: width 37 with a 32-pixel icon gives x = 3.
        const int x = (rect.Width() - cxIcon + 1) / 2;
        const int y = (rect.Height() - cyIcon + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialog::OnPaint();
    }
}

HCURSOR CTestDlg::OnQueryDragIcon() {
    return static_cast<HCURSOR>(m_hIcon);
}

void CTestDlg::OnTimer(UINT_PTR nIDEvent) {
    switch (nIDEvent) {
        case TIMER_AUTORUN:
            AutoRunStep();
            break;
        case TIMER_OUTPUT:
            OutputTick();
            break;
        case TIMER_INPUT:
            InputTick();
            break;
        default:
            break;
    }
    CDialog::OnTimer(nIDEvent);
}
