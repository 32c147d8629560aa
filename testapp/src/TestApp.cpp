#include "TestApp.h"

#include "TestDlg.h"

BEGIN_MESSAGE_MAP(CTestApp, CWinApp)
ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

// Without a name of its own the application is named after its program file.
CTestApp::CTestApp() : CWinApp(nullptr) {}

CTestApp theApp;

BOOL CTestApp::InitInstance() {
    Enable3dControls();

    CTestDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    // No message loop follows: the program ends with the dialog.
    return FALSE;
}
