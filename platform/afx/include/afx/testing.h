// Test seams of the class library. None is active unless a test makes one.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "afx/dialog.h"

class QWidget;

namespace afx::testing {

// Sets up the GUI (QApplication) once per process and names the application
// as AfxWinMain would for a program file `argv0`.
void InitGui(const char* argv0);

// An AfxMessageBox call as the recorder sees it.
struct RecordedBox {
    std::string caption;
    std::string text;
    UINT type;
    bool onGuiThread;
};

// Records every AfxMessageBox. AnswerAtOnce: the box is not shown and
// returns IDOK at once. Show: the box is shown as usual (see VisibleBoxes).
class MessageBoxRecorder {
  public:
    enum class Mode { AnswerAtOnce, Show };
    explicit MessageBoxRecorder(Mode mode = Mode::AnswerAtOnce,
                                std::function<void(const RecordedBox&)> onBox = nullptr);
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    std::vector<RecordedBox> boxes() const;

  private:
    mutable std::mutex mutex_;
    std::vector<RecordedBox> boxes_;
};

// Message boxes on screen now, oldest first, and a click on a box's OK.
std::vector<QWidget*> VisibleBoxes();
std::string BoxText(QWidget* box);
void ClickOk(QWidget* box);

// While one exists, SetTimer starts no real timer: a test delivers the ticks.
class ManualTimers {
  public:
    ManualTimers();
    ~ManualTimers();
    ManualTimers(const ManualTimers&) = delete;
    ManualTimers& operator=(const ManualTimers&) = delete;
};

// Timers of the window that run: id -> period in ms.
std::map<UINT_PTR, UINT> ActiveTimers(const CWnd& window);
// Delivers WM_TIMER for `id` when that timer runs; false otherwise.
bool FireTimer(CWnd& window, UINT_PTR id);

// Runs `hook` inside every dialog's modal loop, once its OnInitDialog has
// returned and it is shown; the hook clicks, types and ends the dialog.
class ModalHook {
  public:
    explicit ModalHook(std::function<void(CDialog&)> hook);
    ~ModalHook();
    ModalHook(const ModalHook&) = delete;
    ModalHook& operator=(const ModalHook&) = delete;
};

// The Qt widget of a window or of dialog control `id`.
QWidget* Widget(const CWnd& window);
QWidget* ControlWidget(const CWnd& dialog, int id);
// A user's click on control `id` (nothing when it is disabled or hidden).
void Click(CWnd& dialog, int id);
// Types into edit field `id` as the user would: the field's limit applies.
void Type(CWnd& dialog, int id, const std::string& text);
// A key press on the focused control of the dialog, as from the keyboard.
void PressKey(CWnd& dialog, int qtKey, int qtModifiers = 0);
// The window manager's close box.
void PressCloseBox(CWnd& dialog);
// A right-click on the dialog's background, away from every control.
void RightClickBackground(CWnd& dialog);
// The open system menu popup of the dialog: its entries ("" for a
// separator), and a pick of the entry with that text.
std::vector<std::string> OpenSystemMenu(const CWnd& dialog);
bool PickSystemMenuItem(CWnd& dialog, const std::string& text);
// Esc on the open system menu: it closes without a pick.
bool CloseSystemMenu(CWnd& dialog);
// Runs the event loop for `duration` (inside a modal loop too).
void ProcessEvents(std::chrono::milliseconds duration);
// Runs the event loop until `done` holds or `limit` has passed.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace afx::testing
