#include "ConfigDlg.h"

#include <cstdlib>

#include "QuillmarUsb.h"

BEGIN_MESSAGE_MAP(CConfigDlg, CDialog)
END_MESSAGE_MAP()

CConfigDlg::CConfigDlg(CWnd* pParent) : CDialog(IDD, pParent), m_nSelected(255), m_nRadio(0) {}

CString& CConfigDlg::IdText(int slot) {
    CString* const texts[] = {&m_strId0, &m_strId1, &m_strId2, &m_strId3,
                              &m_strId4, &m_strId5, &m_strId6, &m_strId7};
    return *texts[slot];
}

void CConfigDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    for (int k = 0; k < 8; ++k) DDX_Text(pDX, IDC_BOARD_ID0 + k, IdText(k));
    DDX_Radio(pDX, IDC_BOARD0, m_nRadio);
}

BOOL CConfigDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_nSelected = 255;
    m_nCount = static_cast<BYTE>(QuillmarUsb_Find());

    // Boards need not sit in the lowest slots (devices 0 and 2, say): probe
    // the slots in order until as many boards as counted have opened, and
    // offer exactly those.
    int opened = 0;
    int first = -1;
    for (int k = 0; k < 8 && opened < m_nCount; ++k) {
        if (!QuillmarUsb_Open(k)) continue;
        GetDlgItem(IDC_BOARD0 + k)->EnableWindow(TRUE);
        IdText(k).Format("ID : %1d", static_cast<unsigned>(QuillmarUsb_ReadInfo(k)));
        if (first < 0) first = k;
        ++opened;
    }
    // No board stays open while the user chooses.
    QuillmarUsb_CloseAll();
    if (first >= 0) m_nRadio = first;

    UpdateData(FALSE);
    return TRUE;
}

void CConfigDlg::OnOK() {
    UpdateData(TRUE);
    m_nSelected = static_cast<BYTE>(m_nRadio);
    CDialog::OnOK();
}

void CConfigDlg::OnCancel() {
    // Cancelling the choice ends the program; the library closes every slot
    // as it is unloaded.
    exit(0);
}
