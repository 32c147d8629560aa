// The Qt widgets of dialog controls, made from template items.
#pragma once

#include <QWidget>

#include "afx/resources.h"
#include "window.h"

namespace afx::detail {

// The control's kind, or false for a class or style afx does not know.
bool ControlKind(const DialogItem& item, Kind* kind);
QWidget* CreateControlWidget(HWND control, const DialogItem& item, QWidget* dialog);

}  // namespace afx::detail
