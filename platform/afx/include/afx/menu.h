// CMenu: a menu of string items and separators.
#pragma once

#include "afx/cstring.h"
#include "afx/win_types.h"

class CMenu {
  public:
    HMENU m_hMenu = nullptr;

    BOOL AppendMenu(UINT flags, UINT_PTR idNewItem = 0, LPCTSTR newItem = nullptr);
    UINT GetMenuItemCount() const;
    UINT GetMenuItemID(int position) const;  // 0 for a separator
    UINT GetMenuState(UINT item, UINT flags) const;
    int GetMenuString(UINT item, CString& text, UINT flags) const;
};
#define AppendMenuA AppendMenu
