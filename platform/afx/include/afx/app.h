// The application object, worker threads and message boxes.
#pragma once

#include <memory>

#include "afx/cstring.h"
#include "afx/wnd.h"

typedef UINT(AFXAPI* AFX_THREADPROC)(LPVOID parameter);

class CWinThread : public CCmdTarget {
  public:
    CWinThread() = default;
    ~CWinThread() override;

    CWnd* m_pMainWnd = nullptr;
    BOOL m_bAutoDelete = TRUE;  // deleted when its thread ends
    int m_nThreadPriority = THREAD_PRIORITY_NORMAL;

    DWORD ResumeThread();

  private:
    friend CWinThread* AFXAPI AfxBeginThread(AFX_THREADPROC, LPVOID, int, UINT, DWORD,
                                             LPSECURITY_ATTRIBUTES);
    struct Start;
    std::shared_ptr<Start> start_;
};

// Starts `proc(parameter)` on a thread of its own. Threads run at the normal
// priority whatever `priority` asks. With CREATE_SUSPENDED it waits for
// ResumeThread.
CWinThread* AFXAPI AfxBeginThread(AFX_THREADPROC proc, LPVOID parameter,
                                  int priority = THREAD_PRIORITY_NORMAL, UINT stackSize = 0,
                                  DWORD createFlags = 0, LPSECURITY_ATTRIBUTES security = nullptr);

class CWinApp : public CWinThread {
  public:
    // A null name: the application is named after its program file.
    explicit CWinApp(LPCTSTR appName = nullptr);
    ~CWinApp() override;

    LPCTSTR m_pszAppName = nullptr;
    LPCTSTR m_pszExeName = nullptr;
    HINSTANCE m_hInstance = nullptr;

    virtual BOOL InitApplication();
    virtual BOOL InitInstance();
    virtual int Run();
    virtual int ExitInstance();

    HICON LoadIcon(UINT id) const;
    // The classic three-dimensional control look; FALSE when it is not available.
    BOOL Enable3dControls();

    void OnHelp();

  protected:
    DECLARE_MESSAGE_MAP()
};

CWinApp* AFXAPI AfxGetApp();
LPCTSTR AFXAPI AfxGetAppName();
CWnd* AFXAPI AfxGetMainWnd();
HINSTANCE AFXAPI AfxGetInstanceHandle();
HINSTANCE AFXAPI AfxFindResourceHandle(LPCTSTR name, LPCTSTR type);

// A message box captioned with the application's name. On the GUI thread it
// is modal to the active dialog; on any other thread it is shown through the
// GUI thread, which keeps running, and only the calling thread waits.
int AFXAPI AfxMessageBox(LPCTSTR text, UINT type = MB_OK, UINT helpId = 0);

// The start-up: sets up the GUI, names the application after argv[0] and
// runs the application object.
int AFXAPI AfxWinMain(int argc, char** argv);
