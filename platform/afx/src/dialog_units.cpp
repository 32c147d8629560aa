#include "dialog_units.h"

#include <QFontMetrics>
#include <QStringList>
#include <cstdint>

namespace afx::detail {

// Korean faces of Debian's fonts-nanum, then the system's default.
static const char* const kFallbackFaces[] = {"NanumGothic", "Nanum Gothic", "NanumBarunGothic"};

int MulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    const int64_t product = static_cast<int64_t>(a) * b;
    const int64_t half = (c > 0 ? c : -c) / 2;
    const bool negative = (product < 0) != (c < 0);
    const int64_t magnitude = (product < 0 ? -product : product) + half;
    const int64_t q = magnitude / (c > 0 ? c : -c);
    return static_cast<int>(negative ? -q : q);
}

BaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return BaseUnits{(width / 26 + 1) / 2, metrics.height()};
}

QRect ToPixels(const BaseUnits& units, int x, int y, int cx, int cy) {
    return QRect(MulDiv(x, units.x, 4), MulDiv(y, units.y, 8), MulDiv(cx, units.x, 4),
                 MulDiv(cy, units.y, 8));
}

QFont DialogFont(const DialogTemplate& t) {
    QStringList faces{QString::fromUtf8(t.fontFace ? t.fontFace : "")};
    for (const char* face : kFallbackFaces) faces << QString::fromLatin1(face);
    QFont font;
    font.setFamilies(faces);
    // Points at the 96 pixels per inch the templates were laid out for, so a
    // dialog has the same pixel layout on every screen.
    font.setPixelSize(MulDiv(t.pointSize ? t.pointSize : 8, 96, 72));
    if (t.weight != 0)
        font.setWeight(static_cast<QFont::Weight>(t.weight > 1000 ? 1000 : t.weight));
    font.setItalic(t.italic != 0);
    return font;
}

}  // namespace afx::detail
