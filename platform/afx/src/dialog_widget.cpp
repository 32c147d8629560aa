/*
 * Turns the Qt events of a dialog's widget into Win32 messages for its window. Painting, closing,
 * keys and timers arrive as Qt events and leave through SendMessage, a button's click or a timer's
 * callback. The handlers may destroy the window, so most paths ask IsWindow before they use
 * window_. Alt+Space takes another way: a filter on the whole application catches it before the
 * focused control does.
 */
#include "dialog_widget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include "window.h"

namespace afx::detail {

namespace {

// Linux window managers do not show a window's system menu: Alt+Space on
// any control of a dialog shows it, before the control sees the key (a
// focused button would take the space as a press).
class SystemMenuKey : public QObject {
  protected:
    // Only Alt alone with Space counts, and only inside a DialogWidget; other events pass through
    // untouched.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Space || key->modifiers() != Qt::AltModifier) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* dialog = widget ? dynamic_cast<DialogWidget*>(widget->window()) : nullptr;
        if (dialog == nullptr) return false;
        // Qt sends ShortcutOverride before the key press. Accepting it keeps the key from being
        // used as a shortcut, and the menu waits for the KeyPress, so it opens once.
        if (event->type() == QEvent::KeyPress) dialog->showSystemMenu();
        event->accept();
        return true;
    }
};

}  // namespace

DialogWidget::DialogWidget(HWND window, QWidget* owner, Qt::WindowFlags flags)
    : QWidget(owner, flags), window_(window) {
    static SystemMenuKey* filter = nullptr;
    // The first dialog installs the filter and all later ones share it; the QApplication must
    // exist by then.
    if (filter == nullptr) {
        filter = new SystemMenuKey;
        qApp->installEventFilter(filter);
    }
}

void DialogWidget::showSystemMenu() {
    ShowSystemMenu(window_, mapToGlobal(QPoint(0, 0)));
}

void DialogWidget::paintEvent(QPaintEvent*) {
    if (!IsWindow(window_)) return;
    QPainter painter(this);
    // The painter is valid only during this call, so the pointer is cleared afterwards, unless the
    // handler has destroyed the window.
    window_->painter = &painter;
    SendMessage(window_, WM_PAINT, 0, 0);
    if (IsWindow(window_)) window_->painter = nullptr;
}

void DialogWidget::closeEvent(QCloseEvent* event) {
    // The close box: Windows sends SC_CLOSE, whose default is WM_CLOSE.
    event->ignore();
    SendMessage(window_, WM_SYSCOMMAND, SC_CLOSE, 0);
}

int DialogWidget::defaultId() const {
    if (!IsWindow(window_)) return IDOK;
    for (HWND child : window_->children)
        if (child->kind == Kind::PushButton && (child->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            return child->id;
    return IDOK;
}

// A disabled button blocks its command, as a click on it would. With no such button the command is
// still sent, so Escape cancels a dialog that has no Cancel button.
void DialogWidget::command(int id) {
    if (!IsWindow(window_)) return;
    HWND button = nullptr;
    for (HWND child : window_->children)
        if (child->id == id) button = child;
    if (button != nullptr && button->widget && !button->widget->isEnabled()) return;
    SendMessage(window_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

void DialogWidget::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            command(IDCANCEL);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            // A focused push button is the default one while it has the focus.
            auto* focused = qobject_cast<QPushButton*>(focusWidget());
            if (focused != nullptr && focused->isEnabled()) {
                // Goes through the clicked signal, so the parent gets the same BN_CLICKED as from
                // the mouse.
                focused->click();
            } else {
                command(defaultId());
            }
            return;
        }
        case Qt::Key_F1:
            SendMessage(window_, WM_COMMAND, MAKEWPARAM(ID_HELP, 0), 0);
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void DialogWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        ShowSystemMenu(window_, event->globalPosition().toPoint());
        return;
    }
    QWidget::mousePressEvent(event);
}

// Finds the Win32 timer that belongs to the Qt timer. A callback given with the timer takes the
// place of WM_TIMER.
void TimerHost::timerEvent(QTimerEvent* event) {
    if (!IsWindow(window_)) return;
    for (const auto& [id, timer] : window_->timers) {
        if (timer.qtTimerId != event->timerId()) continue;
        // The handler may set or kill timers: copy before calling.
        const UINT_PTR timerId = id;
        const auto proc = timer.proc;
        if (proc != nullptr) {
            proc(window_, WM_TIMER, timerId, 0);
        } else {
            SendMessage(window_, WM_TIMER, timerId, 0);
        }
        // Leaves at once, because the handler may have changed the map and the loop could not
        // safely continue.
        return;
    }
}

}  // namespace afx::detail
