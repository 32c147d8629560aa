// Dialog units to pixels through the dialog font's base units.
#pragma once

#include <QFont>
#include <QRect>

#include "afx/resources.h"

namespace afx::detail {

struct BaseUnits {
    int x;  // average width of A-Z a-z
    int y;  // character height
};

BaseUnits BaseUnitsOf(const QFont& font);
// a * b / c, rounded half away from zero, as Win32's MulDiv.
int MulDiv(int a, int b, int c);
QRect ToPixels(const BaseUnits& units, int x, int y, int cx, int cy);
// The template's font; a face that is not installed falls back to one
// that has Korean glyphs.
QFont DialogFont(const DialogTemplate& dlgTemplate);

}  // namespace afx::detail
