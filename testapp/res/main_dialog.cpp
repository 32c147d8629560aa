// IDD_MAIN_DIALOG (102): the main test dialog.
#include <string>

#include "afxwin.h"
#include "dialogs.h"
#include "resource.h"

namespace res {

namespace {

// kChild is the base of every control here: without WS_VISIBLE a control would exist but stay
// hidden.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kPush = kChild | BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kEdit = kChild | ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
// WS_GROUP on a label ends the group before it, so arrow keys do not run on across it.
constexpr DWORD kLabel = kChild | SS_LEFT | SS_CENTERIMAGE | WS_GROUP;

// Valid for n from 0 to 15 only; there is no range check. The strings are literals, so an item may
// keep the pointer.
const char* BitNumber(int n) {
    static const char* const numbers[] = {"0", "1", "2",  "3",  "4",  "5",  "6",  "7",
                                          "8", "9", "10", "11", "12", "13", "14", "15"};
    return numbers[n];
}

// Builds the controls in template order, which is also the order Tab visits them, so moving an
// entry changes keyboard navigation.
std::vector<afx::DialogItem> Controls() {
    std::vector<afx::DialogItem> items = {
        {"Button", kPush, 0, 269, 15, 68, 13, IDC_AUTORUN, "Start AutoRun ?", 0},
        {"Edit", kEdit, 0, 269, 32, 34, 13, IDC_OUTPUT_VALUE, "", 0},
        {"Button", kPush, 0, 307, 31, 30, 14, IDC_OUTPUT_WRITE, "Write", 0},
        {"Edit", kEdit | ES_READONLY, 0, 269, 49, 34, 13, IDC_INPUT_VALUE, "", 0},
        {"Button", kPush, 0, 307, 49, 30, 14, IDC_INPUT_READ, "Read", 0},
        {"Edit", kEdit, 0, 56, 106, 37, 14, IDC_INTR_MASK, "", 0},
        {"Button", kPush, 0, 98, 106, 47, 14, IDC_INTR_MASK_WRITE, "Write", 0},
        {"Button", kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 0, 180, 106, 49, 14, IDC_INTR_ENABLE,
         "IntrEnable", 0},
        {"Button", kPush, 0, 231, 106, 47, 14, IDC_WAIT_INTR, "Wait Intr", 0},
    };
    for (int n = 0; n < 16; ++n)
        items.push_back({"Button", kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 0,
                         static_cast<short>(56 + 13 * n), 32, 8, 12, IDC_OUT_BIT0 + n, "", 0});
    // BS_CHECKBOX, unlike the output row's BS_AUTOCHECKBOX, does not toggle when clicked, so these
    // boxes change only when the program sets them.
    for (int n = 0; n < 16; ++n)
        items.push_back({"Button", kChild | BS_CHECKBOX | WS_TABSTOP, 0,
                         static_cast<short>(56 + 13 * n), 49, 8, 12, IDC_IN_BIT0 + n, "", 0});
    const std::vector<afx::DialogItem> rest = {
        {"Button", kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 297, 114, 47, 14, IDOK, "Exit", 0},
        {"Button", kChild | BS_GROUPBOX, 0, 7, 7, 337, 72, IDC_STATIC, "Port Control", 0},
        {"Static", kLabel, 0, 15, 32, 32, 10, IDC_STATIC, "OUTPUT", 0},
        {"Static", kLabel, 0, 15, 49, 32, 10, IDC_STATIC, "INPUT", 0},
        {"Button", kChild | BS_GROUPBOX, 0, 7, 90, 282, 38, IDC_STATIC, "Interrupt Control", 0},
        {"Static", kLabel, 0, 15, 106, 36, 14, IDC_STATIC, "Intr Mask", 0},
    };
    items.insert(items.end(), rest.begin(), rest.end());
    for (int n = 0; n < 16; ++n)
        items.push_back({"Static", kChild | SS_CENTER | SS_CENTERIMAGE | WS_GROUP, 0,
                         static_cast<short>(54 + 13 * n), 19, 10, 9, IDC_STATIC, BitNumber(n), 0});
    items.push_back({"Button", kPush, 0, 297, 94, 47, 14, IDC_BOARD_INFO, "Board Info", 0});
    return items;
}

}  // namespace

const afx::DialogTemplate kMainDialog = {
    IDD_MAIN_DIALOG,
    true,
    DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU,
    WS_EX_APPWINDOW,
    0,
    0,
    351,
    136,
    "Quillmar-Usb Test",
    "굴림",
    9,
    0,
    0,
    DEFAULT_CHARSET,
    Controls(),
};

}  // namespace res
