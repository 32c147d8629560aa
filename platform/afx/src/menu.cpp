// CMenu and the system menu, which afx shows itself as a popup.
#include "afx/menu.h"

#include <QMenu>
#include <QTimer>

#include "window.h"

namespace {

// With MF_BYPOSITION `item` is an index that counts separators too. Otherwise it is a command id,
// and separators are skipped because their stored id 0 would match a search for 0. The result
// points into the vector, so it holds only until the items change.
const HMENU__::Item* FindItem(HMENU menu, UINT item, UINT flags) {
    if (menu == nullptr) return nullptr;
    if (flags & MF_BYPOSITION) return item < menu->items.size() ? &menu->items[item] : nullptr;
    for (const auto& entry : menu->items)
        if (!(entry.flags & MF_SEPARATOR) && entry.id == item) return &entry;
    return nullptr;
}

}  // namespace

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR idNewItem, LPCTSTR newItem) {
    if (m_hMenu == nullptr) return FALSE;
    const bool separator = (flags & MF_SEPARATOR) != 0;
    // A separator drops the given id and text. A null text becomes an empty string, since
    // std::string cannot be built from a null pointer.
    m_hMenu->items.push_back(
        {flags, separator ? 0 : idNewItem,
         separator || newItem == nullptr ? std::string() : std::string(newItem)});
    return TRUE;
}

UINT CMenu::GetMenuItemCount() const {
    // Without a menu the result is 0xFFFFFFFF, which tells it apart from an empty menu's 0.
    return m_hMenu == nullptr ? static_cast<UINT>(-1) : static_cast<UINT>(m_hMenu->items.size());
}

// A separator yields 0, a position outside the menu 0xFFFFFFFF.
UINT CMenu::GetMenuItemID(int position) const {
    if (m_hMenu == nullptr || position < 0 ||
        static_cast<size_t>(position) >= m_hMenu->items.size())
        return static_cast<UINT>(-1);
    return static_cast<UINT>(m_hMenu->items[static_cast<size_t>(position)].id);
}

UINT CMenu::GetMenuState(UINT item, UINT flags) const {
    const HMENU__::Item* entry = FindItem(m_hMenu, item, flags);
    // An enabled item gives 0, so a missing one needs the separate value 0xFFFFFFFF.
    return entry == nullptr ? static_cast<UINT>(-1)
                            : (entry->flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED));
}

int CMenu::GetMenuString(UINT item, CString& text, UINT flags) const {
    const HMENU__::Item* entry = FindItem(m_hMenu, item, flags);
    // A missing item empties the caller's text and returns 0, the same result as for a separator.
    text = entry == nullptr ? "" : entry->text.c_str();
    return text.GetLength();
}

// The menu is built on first use and belongs to the window record, so items the program appends
// stay until `revert` or DestroyWindow. A call with `revert` frees the old menu, and pointers from
// earlier calls end with it.
CMenu* CWnd::GetSystemMenu(BOOL revert) const {
    if (!afx::detail::IsWindow(m_hWnd) || !(m_hWnd->style & WS_SYSMENU)) return nullptr;
    if (revert || m_hWnd->systemMenu == nullptr) {
        if (m_hWnd->systemMenu != nullptr) delete m_hWnd->systemMenu->m_hMenu;
        delete m_hWnd->systemMenu;
        m_hWnd->systemMenu = new CMenu;
        m_hWnd->systemMenu->m_hMenu = new HMENU__;
        // A fixed-size dialog without minimise or maximise box offers Close.
        m_hWnd->systemMenu->AppendMenu(MF_STRING, SC_CLOSE, "닫기(&C)\tAlt+F4");
    }
    return m_hWnd->systemMenu;
}

namespace afx::detail {

void ShowSystemMenu(HWND window, const QPoint& globalPos) {
    if (!IsWindow(window) || !window->widget) return;
    CMenu* menu = window->wnd->GetSystemMenu(FALSE);
    if (menu == nullptr) return;
    // Each call builds a new popup from the current items, so entries added through GetSystemMenu
    // appear; the popup deletes itself on closing.
    auto* popup = new QMenu(window->widget);
    popup->setObjectName(QStringLiteral("afxSystemMenu"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto& item : menu->m_hMenu->items) {
        if (item.flags & MF_SEPARATOR) {
            popup->addSeparator();
            continue;
        }
        QAction* action = popup->addAction(QString::fromStdString(item.text));
        action->setEnabled(!(item.flags & (MF_GRAYED | MF_DISABLED)));
        // Copied by value, because the item may be freed before the action is triggered.
        const UINT_PTR id = item.id;
        // The command arrives after the menu has closed, as WM_SYSCOMMAND
        // does after TrackPopupMenu.
        QObject::connect(action, &QAction::triggered, window->widget.data(), [window, id] {
            // The dialog's widget is the timer's context: if it is destroyed first, the call is
            // dropped and the old handle is not used.
            QTimer::singleShot(0, window->widget.data(),
                               [window, id] { SendMessage(window, WM_SYSCOMMAND, id, 0); });
        });
    }
    // Returns at once; the choice comes later through the event loop.
    popup->popup(globalPos);
}

}  // namespace afx::detail
