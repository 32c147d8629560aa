// Test seams: recorder, manual timers, modal hook and user actions.
#include "afx/testing.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <cstring>

#include "app_names.h"
#include "seams.h"
#include "window.h"

namespace afx::testing {

void InitGui(const char* argv0) {
    if (qApp == nullptr) {
        // A platform already chosen in the environment is kept.
        if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QApplication keeps references to argc and argv, so both must live as long as it does.
        static int argc = 1;
        static char* argv[] = {strdup(argv0), nullptr};
        new QApplication(argc, argv);  // lives as long as the process
        // Otherwise closing a test's last dialog would ask the application to quit.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    afx::detail::InitApplicationNames(argv0);
}

MessageBoxRecorder::MessageBoxRecorder(Mode mode, std::function<void(const RecordedBox&)> onBox) {
    auto& seams = afx::detail::TestSeams();
    std::lock_guard<std::mutex> lock(seams.recorderMutex);
    // There is one recorder slot, and a new recorder replaces the last. AfxMessageBox calls this
    // function with recorderMutex held, so `onBox` must not show a message box or create or
    // destroy a recorder: the mutex is not recursive.
    seams.recorder = [this, mode, onBox](const RecordedBox& box) {
        {
            // Guards against boxes(), which does not take recorderMutex. It is released before
            // `onBox` runs, so that callback may call boxes().
            std::lock_guard<std::mutex> own(mutex_);
            boxes_.push_back(box);
        }
        if (onBox) onBox(box);
        // True makes AfxMessageBox return IDOK without showing a box.
        return mode == Mode::AnswerAtOnce;
    };
}

MessageBoxRecorder::~MessageBoxRecorder() {
    auto& seams = afx::detail::TestSeams();
    // Waits for a recorder call in progress on another thread; after that no thread can reach this
    // object through the seam.
    std::lock_guard<std::mutex> lock(seams.recorderMutex);
    seams.recorder = nullptr;
}

std::vector<RecordedBox> MessageBoxRecorder::boxes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
}

// Finds boxes by the object name that AfxMessageBox gives them, whichever thread asked for them.
std::vector<QWidget*> VisibleBoxes() {
    std::vector<QWidget*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("afxMessageBox") && w->isVisible()) boxes.push_back(w);
    return boxes;
}

// Line breaks come back as LF, since CR LF and lone CR were replaced when the box was made.
std::string BoxText(QWidget* box) {
    auto* messageBox = qobject_cast<QMessageBox*>(box);
    return messageBox ? messageBox->text().toStdString() : std::string();
}

// The click finishes the box, which ends the local loop or releases the waiting worker in
// AfxMessageBox.
void ClickOk(QWidget* box) {
    if (auto* messageBox = qobject_cast<QMessageBox*>(box))
        messageBox->button(QMessageBox::Ok)->click();
}

ManualTimers::ManualTimers() {
    // Affects only timers set from now on; those already running keep their Qt timer.
    afx::detail::TestSeams().manualTimers = true;
}
ManualTimers::~ManualTimers() {
    afx::detail::TestSeams().manualTimers = false;
}

std::map<UINT_PTR, UINT> ActiveTimers(const CWnd& window) {
    std::map<UINT_PTR, UINT> timers;
    if (!afx::detail::IsWindow(window.m_hWnd)) return timers;
    for (const auto& [id, timer] : window.m_hWnd->timers) timers[id] = timer.periodMs;
    return timers;
}

// Delivers one tick synchronously. The timer stays set, so it can be fired again until the program
// kills it; an id that is not set returns false.
bool FireTimer(CWnd& window, UINT_PTR id) {
    if (!afx::detail::IsWindow(window.m_hWnd) || window.m_hWnd->timers.count(id) == 0) return false;
    SendMessage(window.m_hWnd, WM_TIMER, id, 0);
    return true;
}

ModalHook::ModalHook(std::function<void(CDialog&)> hook) {
    afx::detail::TestSeams().modalHook = std::move(hook);
}
ModalHook::~ModalHook() {
    afx::detail::TestSeams().modalHook = nullptr;
}

QWidget* Widget(const CWnd& window) {
    return afx::detail::IsWindow(window.m_hWnd) ? window.m_hWnd->widget.data() : nullptr;
}

QWidget* ControlWidget(const CWnd& dialog, int id) {
    CWnd* control = dialog.GetDlgItem(id);
    return control != nullptr ? Widget(*control) : nullptr;
}

void Click(CWnd& dialog, int id) {
    auto* button = qobject_cast<QAbstractButton*>(ControlWidget(dialog, id));
    // click() itself checks only for a disabled button, so the visibility test keeps a test from
    // pressing what a user could not see.
    if (button != nullptr && button->isEnabled() && button->isVisible()) button->click();
}

void Type(CWnd& dialog, int id, const std::string& text) {
    auto* edit = qobject_cast<QLineEdit*>(ControlWidget(dialog, id));
    if (edit == nullptr) return;
    edit->setFocus();
    // Keys go in one by one at the cursor, so the field's own input handling applies and existing
    // text is not cleared first.
    QTest::keyClicks(edit, QString::fromStdString(text));
}

void PressKey(CWnd& dialog, int qtKey, int qtModifiers) {
    QWidget* window = Widget(dialog);
    if (window == nullptr) return;
    // A key goes to the focused control first, as from a user; if the control ignores it, Qt
    // passes it up to the dialog.
    QWidget* target = window->focusWidget() != nullptr ? window->focusWidget() : window;
    QTest::keyClick(target, static_cast<Qt::Key>(qtKey),
                    static_cast<Qt::KeyboardModifiers>(qtModifiers));
}

void PressCloseBox(CWnd& dialog) {
    if (QWidget* window = Widget(dialog)) window->close();
}

void RightClickBackground(CWnd& dialog) {
    if (QWidget* window = Widget(dialog))
        QTest::mouseClick(window, Qt::RightButton, Qt::KeyboardModifiers(), QPoint(2, 2));
}

// A closed popup may still exist until its deferred deletion runs, hence the visibility test.
static QMenu* VisibleSystemMenu(const CWnd& dialog) {
    QWidget* window = Widget(dialog);
    if (window == nullptr) return nullptr;
    for (QMenu* menu : window->findChildren<QMenu*>(QStringLiteral("afxSystemMenu")))
        if (menu->isVisible()) return menu;
    return nullptr;
}

// The popup shows through the event loop, which a loaded machine runs late.
static QMenu* SystemMenuPopup(const CWnd& dialog) {
    QMenu* menu = nullptr;
    // The condition also stores the menu it finds, so after a timeout `menu` is null.
    WaitFor([&] { return (menu = VisibleSystemMenu(dialog)) != nullptr; }, std::chrono::seconds(5));
    return menu;
}

std::vector<std::string> OpenSystemMenu(const CWnd& dialog) {
    std::vector<std::string> entries;
    if (QMenu* menu = SystemMenuPopup(dialog))
        for (QAction* action : menu->actions())
            entries.push_back(action->isSeparator() ? std::string() : action->text().toStdString());
    return entries;
}

bool PickSystemMenuItem(CWnd& dialog, const std::string& text) {
    QMenu* menu = SystemMenuPopup(dialog);
    if (menu == nullptr) return false;
    for (QAction* action : menu->actions()) {
        // The whole stored text must match, including the ampersand and the part after the tab.
        if (action->isSeparator() || action->text().toStdString() != text) continue;
        // This only queues WM_SYSCOMMAND; the caller must run the event loop before looking for
        // its effect.
        action->trigger();
        // trigger() does not close the popup by itself.
        menu->close();
        return true;
    }
    return false;
}

bool CloseSystemMenu(CWnd& dialog) {
    QMenu* menu = SystemMenuPopup(dialog);
    if (menu == nullptr) return false;
    QTest::keyClick(menu, Qt::Key_Escape);
    return !menu->isVisible();
}

// Runs for the full duration; WaitFor returns as soon as its condition holds.
void ProcessEvents(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // limit of 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // A short sleep keeps the loop from taking a whole processor while it polls.
        QTest::qSleep(2);
    }
    return true;
}

}  // namespace afx::testing
