// The window record behind an HWND: its Qt widget, the CWnd that handles its
// messages, and what Win32 keeps per window (id, styles, timers, icons,
// system menu).
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "afx/resources.h"
#include "afx/wnd.h"

class CMenu;
class QObject;
class QPainter;

namespace afx::detail {

enum class Kind { Dialog, PushButton, CheckBox, RadioButton, GroupBox, Edit, Static, Icon };

struct Timer {
    UINT periodMs = 0;
    int qtTimerId = 0;  // 0: manual (a test delivers the ticks)
    void (*proc)(HWND, UINT, UINT_PTR, DWORD) = nullptr;
};

}  // namespace afx::detail

struct HWND__ {
    afx::detail::Kind kind = afx::detail::Kind::Dialog;
    CWnd* wnd = nullptr;   // receives the window's messages
    bool ownsWnd = false;  // control objects belong to their window
    QPointer<QWidget> widget;
    HWND parent = nullptr;
    int id = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::vector<HWND> children;  // template order
    std::string text;            // statics: the text as given

    // Top-level windows.
    std::map<UINT_PTR, afx::detail::Timer> timers;
    QObject* timerHost = nullptr;
    CMenu* systemMenu = nullptr;
    HICON icons[2] = {nullptr, nullptr};  // ICON_SMALL, ICON_BIG
    QPainter* painter = nullptr;          // set while the window system asks for a paint
};

struct HMENU__ {
    struct Item {
        UINT flags;
        UINT_PTR id;
        std::string text;
    };
    std::vector<Item> items;
};

struct HICON__ {
    std::vector<QImage> images;  // in file order
    QImage imageFor(int size) const;
};

struct HDC__ {
    QPainter* painter = nullptr;  // null: paints nothing
    QWidget* widget = nullptr;
};

namespace afx::detail {

bool IsWindow(HWND window);
bool OnGuiThread();
// From now on a worker's message box waits for the process end instead of
// reaching the GUI, which is about to go.
void EndWorkerBoxes();
// Builds the dialog's window and its controls, hidden; null when the
// template names a control kind that does not exist.
HWND CreateDialogWindow(CWnd* dialog, const DialogTemplate& dlgTemplate, HWND owner);
void DestroyWindow(HWND window);
LRESULT ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT TopLevelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void ShowSystemMenu(HWND window, const QPoint& globalPos);
// Sends WM_COMMAND for a control's notification to its dialog.
void NotifyParent(HWND control, WORD code);
// Dialogs running DoModal, innermost last.
std::vector<HWND>& ModalWindows();
QWidget* ActiveOwnerWidget();
std::string WindowText(HWND window);
std::string ControlText(HWND control);
void KillAllTimers(HWND window);

}  // namespace afx::detail
