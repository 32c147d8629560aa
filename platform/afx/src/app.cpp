// The application object: its names, icons, look and help command.
#include "afx/app.h"

#include <QApplication>
#include <QStyleFactory>
#include <string>

#include "afx/resources.h"
#include "app_names.h"

namespace {

// Not owned: the CWinApp constructor sets it and the destructor clears it.
CWinApp* theApplication = nullptr;
// The module handle the program's resources are found under.
char moduleMarker;

}  // namespace

namespace afx::detail {

AppNames& Names() {
    // Never freed, so the c_str() pointers handed out below outlive static destruction.
    static auto* names = new AppNames;
    return *names;
}

std::string ProgramName(const char* argv0) {
    std::string name = argv0 ? argv0 : "";
    const size_t slash = name.find_last_of('/');
    // "/opt/demo.tool.exe" becomes "demo.tool.exe" here, then "demo.tool": only the last extension
    // goes. A name whose only dot leads, such as ".demo", stays whole.
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot != 0) name.erase(dot);
    return name;
}

void InitApplicationNames(const char* argv0) {
    AppNames& names = Names();
    names.exeName = ProgramName(argv0);
    CWinApp* app = theApplication;
    // Without an application object only exeName is kept, which AfxGetAppName falls back on.
    if (app == nullptr) return;
    app->m_hInstance = AfxGetInstanceHandle();
    app->m_pszExeName = names.exeName.c_str();
    // A name given to the constructor wins. The default gets its own string, so m_pszAppName does
    // not point into exeName.
    if (app->m_pszAppName == nullptr) {
        names.appName = names.exeName;
        app->m_pszAppName = names.appName.c_str();
    }
}

}  // namespace afx::detail

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCTSTR appName) : m_pszAppName(appName) {
    theApplication = this;
}

CWinApp::~CWinApp() {
    // An older object must not unregister one constructed after it.
    if (theApplication == this) theApplication = nullptr;
}

BOOL CWinApp::InitApplication() {
    return TRUE;
}
BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::Run() {
    // Without a QApplication there is no loop to run, but ExitInstance still supplies the result.
    if (qApp != nullptr) QApplication::exec();
    return ExitInstance();
}

int CWinApp::ExitInstance() {
    return 0;
}

HICON CWinApp::LoadIcon(UINT id) const {
    // MAKEINTRESOURCE keeps the low 16 bits of `id`.
    return LoadIconA(AfxFindResourceHandle(MAKEINTRESOURCE(id), RT_GROUP_ICON),
                     MAKEINTRESOURCE(id));
}

BOOL CWinApp::Enable3dControls() {
    QStyle* style = QStyleFactory::create(QStringLiteral("Windows"));
    if (style == nullptr) return FALSE;
    // QApplication takes ownership of the style.
    QApplication::setStyle(style);
    return TRUE;
}

void CWinApp::OnHelp() {
    // No help file ships with the program; say so, as the help viewer would.
    CString text;
    // m_pszExeName is null until InitApplicationNames has run, and %s needs a real string.
    text.Format("도움말 파일 %s.hlp을(를) 찾을 수 없습니다.", m_pszExeName ? m_pszExeName : "");
    AfxMessageBox(text, MB_OK);
}

CWinApp* AFXAPI AfxGetApp() {
    return theApplication;
}

LPCTSTR AFXAPI AfxGetAppName() {
    if (theApplication != nullptr && theApplication->m_pszAppName != nullptr)
        return theApplication->m_pszAppName;
    return afx::detail::Names().exeName.c_str();
}

CWnd* AFXAPI AfxGetMainWnd() {
    return theApplication ? theApplication->m_pMainWnd : nullptr;
}

HINSTANCE AFXAPI AfxGetInstanceHandle() {
    // Only the address matters: it is non-null and the same on every call.
    return &moduleMarker;
}

HINSTANCE AFXAPI AfxFindResourceHandle(LPCTSTR, LPCTSTR) {
    return AfxGetInstanceHandle();
}
