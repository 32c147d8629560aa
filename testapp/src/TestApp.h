// CTestApp: the application object, which runs the main dialog.
#pragma once

#include "afxwin.h"

class CTestApp : public CWinApp {
  public:
    CTestApp();

    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern CTestApp theApp;
