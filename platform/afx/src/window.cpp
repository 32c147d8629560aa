// Window records: creating a dialog's window with its controls from its
// template, destroying it, and the default processing of top-level windows.
#include "window.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QScreen>
#include <set>

#include "afx/app.h"
#include "afx/menu.h"
#include "controls.h"
#include "dialog_units.h"
#include "dialog_widget.h"

namespace afx::detail {

// Handles are checked before use, so a message to a destroyed window does nothing.
static std::set<HWND>& LiveWindows() {
    // Never destroyed, so handles can still be checked while the process exits.
    static auto* windows = new std::set<HWND>;
    return *windows;
}

bool IsWindow(HWND window) {
    // Only the pointer's value is looked up and the record is not read, so handles of destroyed
    // windows can be passed in.
    return window != nullptr && LiveWindows().count(window) != 0;
}

std::vector<HWND>& ModalWindows() {
    static auto* windows = new std::vector<HWND>;
    return *windows;
}

QWidget* ActiveOwnerWidget() {
    const auto& modal = ModalWindows();
    // Searches from the innermost dialog outwards and passes over destroyed or hidden ones: with A
    // below B and B hidden, A becomes the owner.
    for (auto it = modal.rbegin(); it != modal.rend(); ++it)
        if (IsWindow(*it) && (*it)->widget && (*it)->widget->isVisible()) return (*it)->widget;
    return nullptr;
}

static Qt::WindowFlags TopLevelFlags(const DialogTemplate& t, bool owned) {
    Qt::WindowFlags flags = owned ? Qt::Dialog : Qt::Window;
    // Turns off Qt's default title bar buttons, so the window gets just those the template's style
    // asks for.
    flags |= Qt::CustomizeWindowHint;
    if (t.style & WS_CAPTION) flags |= Qt::WindowTitleHint;
    if (t.style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (t.style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
    if (t.style & WS_MAXIMIZEBOX) flags |= Qt::WindowMaximizeButtonHint;
    return flags;
}

HWND CreateDialogWindow(CWnd* dialog, const DialogTemplate& t, HWND owner) {
    std::vector<Kind> kinds;
    for (const DialogItem& item : t.items) {
        Kind kind;
        // All kinds are checked before anything is allocated, so a bad template leaves nothing to
        // undo.
        if (!ControlKind(item, &kind)) return nullptr;
        kinds.push_back(kind);
    }

    // A hidden owner counts as none: the dialog then becomes an ordinary window and is not made
    // window modal.
    QWidget* ownerWidget = IsWindow(owner) && owner->widget && owner->widget->isVisible()
                               ? owner->widget.data()
                               : nullptr;
    auto* window = new HWND__;
    window->kind = Kind::Dialog;
    window->wnd = dialog;
    window->style = t.style;
    window->exStyle = t.exStyle;
    auto* widget = new DialogWidget(window, ownerWidget, TopLevelFlags(t, ownerWidget != nullptr));
    window->widget = widget;
    // A child of the widget, so it is deleted along with it.
    window->timerHost = new TimerHost(window, widget);
    // Registered before the controls are built, because NotifyParent drops notifications when the
    // control or its parent is not a live window.
    LiveWindows().insert(window);
    dialog->m_hWnd = window;

    const QFont font = DialogFont(t);
    widget->setFont(font);
    widget->setWindowTitle(QString::fromUtf8(t.caption ? t.caption : ""));
    // Dialog units depend on the font, so it must be settled before any rectangle is converted.
    const BaseUnits units = BaseUnitsOf(font);
    const QRect client = ToPixels(units, t.x, t.y, t.cx, t.cy);
    // Only the size is used here; the template's position is not applied.
    widget->setFixedSize(client.size());
    if (ownerWidget != nullptr) widget->setWindowModality(Qt::WindowModal);

    for (size_t i = 0; i < t.items.size(); ++i) {
        const DialogItem& item = t.items[i];
        auto* control = new HWND__;
        control->kind = kinds[i];
        control->wnd = new CWnd;
        control->wnd->m_hWnd = control;
        // Tells DestroyWindow to delete this CWnd; the dialog's own CWnd belongs to the caller.
        control->ownsWnd = true;
        control->parent = window;
        control->id = item.id;
        control->style = item.style;
        control->exStyle = item.exStyle;
        control->text = item.text ? item.text : "";
        window->children.push_back(control);
        LiveWindows().insert(control);
        QWidget* child = CreateControlWidget(control, item, widget);
        control->widget = child;
        QRect rect = ToPixels(units, item.x, item.y, item.cx, item.cy);
        if (control->kind == Kind::Icon) {
            // An icon keeps its converted position but is always 32 by 32 pixels, whatever size
            // the template gives.
            const int side = GetSystemMetrics(SM_CXICON);
            rect.setSize(QSize(side, side));
        }
        child->setGeometry(rect);
        // Hiding a control explicitly keeps it hidden when the dialog is shown later.
        child->setVisible((item.style & WS_VISIBLE) != 0);
    }
    // Group boxes are frames behind the controls they hold.
    for (HWND child : window->children)
        if (child->kind == Kind::GroupBox) child->widget->lower();
    return window;
}

void KillAllTimers(HWND window) {
    // Manual timers have Qt id 0, so they are only forgotten.
    for (auto& [id, timer] : window->timers)
        if (timer.qtTimerId != 0 && window->timerHost)
            window->timerHost->killTimer(timer.qtTimerId);
    window->timers.clear();
}

void DestroyWindow(HWND window) {
    // A second call for the same handle ends here.
    if (!IsWindow(window)) return;
    KillAllTimers(window);
    for (HWND child : window->children) {
        // The controls leave the live set before any widget is deleted, so NotifyParent ignores
        // whatever their widgets signal during teardown.
        LiveWindows().erase(child);
        if (child->ownsWnd) {
            child->wnd->m_hWnd = nullptr;
            delete child->wnd;
        }
        delete child;
    }
    window->children.clear();
    LiveWindows().erase(window);
    // The CWnd of the dialog outlives its window and must not keep the freed handle.
    if (window->wnd != nullptr) window->wnd->m_hWnd = nullptr;
    // As the class library does when its main window goes away.
    if (CWinApp* app = AfxGetApp(); app != nullptr && app->m_pMainWnd == window->wnd)
        app->m_pMainWnd = nullptr;
    // The HMENU record is reached through the CMenu, so it is freed first.
    if (window->systemMenu != nullptr) delete window->systemMenu->m_hMenu;
    delete window->systemMenu;
    // The widget goes before the record, since the widget and its timer host both hold the handle.
    // If Qt has already deleted the widget, the QPointer is null and this does nothing.
    delete window->widget.data();
    delete window;
}

void NotifyParent(HWND control, WORD code) {
    if (!IsWindow(control) || !IsWindow(control->parent)) return;
    // The low word carries the id and the high word the code: id 5 with code 1 gives 0x00010005.
    SendMessage(control->parent, WM_COMMAND, MAKEWPARAM(control->id, code),
                reinterpret_cast<LPARAM>(control));
}

std::string WindowText(HWND window) {
    // The handle is read without a check, so callers must pass a live window.
    if (window->kind != Kind::Dialog) return ControlText(window);
    return window->widget ? window->widget->windowTitle().toStdString() : std::string();
}

static void ApplyIcons(HWND window) {
    QIcon icon;
    // Both icons feed one QIcon, from which Qt picks a size for each use. With neither set, the
    // empty QIcon clears the window's icon.
    for (HICON source : {window->icons[ICON_BIG], window->icons[ICON_SMALL]}) {
        if (source == nullptr) continue;
        for (const QImage& image : source->images) icon.addPixmap(QPixmap::fromImage(image));
    }
    if (window->widget) window->widget->setWindowIcon(icon);
}

LRESULT TopLevelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SYSCOMMAND:
            // Windows reserves the low four bits of the command, so they are masked off: 0xF063
            // becomes 0xF060, which is SC_CLOSE. Other commands are ignored.
            if ((wParam & 0xFFF0) == SC_CLOSE) SendMessage(window, WM_CLOSE, 0, 0);
            return 0;
        case WM_SETICON: {
            const int which = wParam == ICON_BIG ? ICON_BIG : ICON_SMALL;
            HICON previous = window->icons[which];
            window->icons[which] = reinterpret_cast<HICON>(lParam);
            ApplyIcons(window);
            // The sender gets the replaced icon back; the record does not delete icons, which
            // LoadIcon shares.
            return reinterpret_cast<LRESULT>(previous);
        }
        case WM_GETICON:
            return reinterpret_cast<LRESULT>(
                window->icons[wParam == ICON_BIG ? ICON_BIG : ICON_SMALL]);
        // The wParam is the device context. Without a painter nothing is filled, yet the message
        // still counts as handled.
        case WM_ICONERASEBKGND: {
            auto* dc = reinterpret_cast<HDC>(wParam);
            if (dc != nullptr && dc->painter != nullptr && window->widget)
                dc->painter->fillRect(window->widget->rect(),
                                      window->widget->palette().color(QPalette::Window));
            return TRUE;
        }
        case WM_SETTEXT:
            if (window->widget)
                window->widget->setWindowTitle(
                    QString::fromUtf8(reinterpret_cast<const char*>(lParam)));
            return TRUE;
        case WM_GETTEXTLENGTH:
            // Counts UTF-8 bytes without the terminator, so a buffer for WM_GETTEXT needs one
            // more.
            return static_cast<LRESULT>(WindowText(window).size());
        case WM_GETTEXT: {
            // Must come first, as subtracting 1 from a size of 0 would wrap to a huge count.
            if (wParam == 0) return 0;
            const std::string text = WindowText(window);
            // One byte is kept for the terminator: 10 bytes of text with a wParam of 5 copies 4,
            // adds the null and returns 4.
            const size_t n = std::min(text.size(), static_cast<size_t>(wParam) - 1);
            char* buffer = reinterpret_cast<char*>(lParam);
            std::copy(text.begin(), text.begin() + static_cast<ptrdiff_t>(n), buffer);
            buffer[n] = '\0';
            return static_cast<LRESULT>(n);
        }
        default:
            return 0;
    }
}

}  // namespace afx::detail
