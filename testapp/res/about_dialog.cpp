// IDD_ABOUTBOX (100): the about box.
#include "afxwin.h"
#include "dialogs.h"
#include "resource.h"

namespace res {

// The initializer is a constant expression, so the pointer is set before dynamic initializers run.
// kAboutBox here and kVersionInfo in another source file can both copy it, whichever initializes
// first.
const char* const kCopyright = "Copyright (C) 2024 Quillmar";

// Positions and sizes are in dialog units. The icon control names its icon in the last field.
const afx::DialogTemplate kAboutBox = {
    IDD_ABOUTBOX,
    false,
    DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU,
    0,
    0,
    0,
    235,
    55,
    "QMUsbTest 정보",
    "굴림",
    9,
    0,
    0,
    0,
    {
        {"Static", WS_CHILD | WS_VISIBLE | SS_ICON, 0, 11, 17, 20, 20, IDC_STATIC, "",
         IDR_MAINFRAME},
        {"Static", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | WS_GROUP, 0, 40, 10, 119, 8,
         IDC_STATIC, "QMUsbTest 버전 1.0", 0},
        {"Static", WS_CHILD | WS_VISIBLE | SS_LEFT | WS_GROUP, 0, 40, 25, 119, 8, IDC_STATIC,
         kCopyright, 0},
        {"Button", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 0, 178, 7, 50,
         14, IDOK, "확인", 0},
    },
};

}  // namespace res
