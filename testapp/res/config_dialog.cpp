// IDD_CONFIG_DIALOG (134): the board selection dialog.
#include "afxwin.h"
#include "dialogs.h"
#include "resource.h"

namespace res {

namespace {

std::vector<afx::DialogItem> Controls() {
    static const char* const names[] = {"Quillmar-Usb 0", "Quillmar-Usb 1", "Quillmar-Usb 2",
                                        "Quillmar-Usb 3", "Quillmar-Usb 4", "Quillmar-Usb 5",
                                        "Quillmar-Usb 6", "Quillmar-Usb 7"};
    std::vector<afx::DialogItem> items;
    for (int k = 0; k < 8; ++k) {
        const DWORD group = k == 0 ? WS_GROUP : 0;
        items.push_back({"Button", WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON | WS_DISABLED | group,
                         0, 7, static_cast<short>(7 + 15 * k), 63, 14, IDC_BOARD0 + k, names[k],
                         0});
    }
    items.push_back({"Button", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 7, 130, 42,
                     14, IDOK, "확인", 0});
    items.push_back({"Button", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | WS_TABSTOP, 0, 59, 130, 42,
                     14, IDCANCEL, "취소", 0});
    // 24 dialog units hold about six average characters of the dialog's
    // font: a three-digit ID ("ID : 200") is cut to "ID : 20" by the field
    // itself, in any font, and the field is kept at its size.
    for (int k = 0; k < 8; ++k)
        items.push_back({"Edit",
                         WS_CHILD | WS_VISIBLE | ES_LEFT | ES_READONLY | WS_BORDER | WS_TABSTOP, 0,
                         77, static_cast<short>(7 + 15 * k), 24, 14, IDC_BOARD_ID0 + k, "", 0});
    return items;
}

}  // namespace

const afx::DialogTemplate kConfigDialog = {
    IDD_CONFIG_DIALOG,
    false,
    DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU,
    0,
    0,
    0,
    108,
    151,
    "Config Dialog",
    "System",
    10,
    0,
    0,
    0,
    Controls(),
};

}  // namespace res
