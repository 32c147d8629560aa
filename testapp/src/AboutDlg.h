// CAboutDlg: the about box of the system menu.
#pragma once

#include "afxwin.h"
#include "resource.h"

class CAboutDlg : public CDialog {
  public:
    CAboutDlg();

    enum { IDD = IDD_ABOUTBOX };

  protected:
    void DoDataExchange(CDataExchange* pDX) override;

    DECLARE_MESSAGE_MAP()
};
