// The plot module, loaded by record --plot only: drawn with QtGui on an
// image in memory, on Qt's offscreen platform, so no display is needed.
#include "plot.h"

#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>
#include <cmath>

#include "qm/hex.h"
#include "text.h"

namespace qmcli {

namespace {

constexpr int kWidth = 1200;
// The left margin holds the lane names, right-aligned to end 12 pixels before the traces.
constexpr int kLeft = 80;
constexpr int kRight = 24;
constexpr int kTop = 56;
constexpr int kLane = 26;
constexpr int kBusLane = 30;
constexpr int kAxis = 48;
// From top to bottom: title, sixteen input lanes, two bus lanes, axis labels. That is 56 + 416 +
// 60 + 48 = 580 pixels.
constexpr int kHeight = kTop + 16 * kLane + 2 * kBusLane + kAxis;

const QColor kBackground(255, 255, 255);
const QColor kStripe(244, 246, 250);
const QColor kGrid(222, 226, 232);
const QColor kText(40, 44, 52);
const QColor kActive(31, 78, 156);    // a line that changed
const QColor kSteady(150, 160, 175);  // a line that did not
const QColor kBus(120, 70, 150);

// Maps recording time to x.
struct TimeAxis {
    // x() divides by this, so it must not be zero; draw() sets it to at least 1.
    double length;  // microseconds, > 0
    // Time 0 falls on x = 80 and the end of the recording on 1200 - 24 = 1176, which leaves 1096
    // pixels for the whole length.
    double x(double us) const { return kLeft + us / length * (kWidth - kLeft - kRight); }
};

// 1, 2 or 5 times a power of ten, about eight ticks across.
double tickStep(double length) {
    // Ten seconds are 10000000 us: rough is 1250000 and power 1000000. 1 times power is too small,
    // 2 times is enough, so the ticks stand 2 s apart.
    const double rough = length / 8;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double m : {1.0, 2.0, 5.0}) {
        if (m * power >= rough) {
            return m * power;
        }
    }
    // Reached when rough lies above 5 times power. For 60 s, rough is 7500000 and the step becomes
    // 10 s.
    return 10 * power;
}

// The unit follows the step and not the time itself, so all labels of one axis but the plain 0
// share a unit. A step of 100000 us is labelled 0.1 s, one of 100 us 0.1 ms.
QString timeLabel(double us, double step) {
    if (us == 0) {
        return "0";
    }
    if (step >= 1e5) {
        return QString::number(us / 1e6, 'g', 6) + " s";
    }
    if (step >= 100) {
        return QString::number(us / 1e3, 'g', 6) + " ms";
    }
    return QString::number(us, 'g', 6) + " us";
}

void drawAxis(QPainter& p, const TimeAxis& axis, int bottom) {
    const double step = tickStep(axis.length);
    QFontMetrics metrics(p.font());
    // t is a sum of doubles and may end slightly past the length. The slack of a thousandth of a
    // step keeps that last tick, and std::min puts it on the axis's end.
    for (double t = 0; t <= axis.length + step / 1000; t += step) {
        const int x = static_cast<int>(std::lround(axis.x(std::min(t, axis.length))));
        p.setPen(kGrid);
        p.drawLine(x, kTop, x, bottom);
        p.setPen(kText);
        p.drawLine(x, bottom, x, bottom + 5);
        const QString label = timeLabel(t, step);
        const int w = metrics.horizontalAdvance(label);
        // The label is centred on its tick but kept inside the image at both ends. drawText takes
        // the baseline, hence the added ascent.
        p.drawText(std::clamp(x - w / 2, 0, kWidth - w), bottom + 8 + metrics.ascent(), label);
    }
}

void drawInputLane(QPainter& p, const Recording& r, const TimeAxis& axis, int line, int top) {
    const uint16_t bit = static_cast<uint16_t>(1u << line);
    bool changed = false;
    for (const Change& c : r.changes) {
        // Each state is compared with the first one, so a line that rose and fell back still
        // counts as changed.
        changed = changed || ((c.state.input ^ r.changes.front().state.input) & bit);
    }
    // y grows downwards, so the high level has the smaller value. The 5 pixels at each side keep
    // the traces of neighbouring lanes 10 pixels apart.
    const double high = top + 5;
    const double low = top + kLane - 5;
    QPainterPath trace;
    QPainterPath fill;
    double levelY = 0;
    for (size_t i = 0; i < r.changes.size(); ++i) {
        const double x = axis.x(static_cast<double>(r.changes[i].at.count()));
        const double y = r.changes[i].state.input & bit ? high : low;
        if (i == 0) {
            trace.moveTo(x, y);
        } else if (y != levelY) {
            // First along the old level up to the moment of change, then straight up or down.
            // Entries that changed only other lines or words add no point.
            trace.lineTo(x, levelY);
            trace.lineTo(x, y);
        }
        levelY = y;
    }
    // The last entry is the last change, not the end, so its level is drawn on to the recording's
    // length.
    trace.lineTo(axis.x(static_cast<double>(r.length.count())), levelY);
    // Shade the time a line is high, as logic analysers do.
    fill = trace;
    // Closes the outline along the low level. Where the trace is itself low the shape has no
    // height, so only high stretches get colour.
    fill.lineTo(axis.x(static_cast<double>(r.length.count())), low);
    fill.lineTo(axis.x(0), low);
    fill.closeSubpath();
    QColor shade = changed ? kActive : kSteady;
    shade.setAlpha(40);
    // Filled before the trace is drawn, so that the line lies on top of its shading.
    p.fillPath(fill, shade);
    p.setPen(QPen(changed ? kActive : kSteady, 2));
    p.drawPath(trace);
    p.setPen(kText);
    p.drawText(QRect(0, top, kLeft - 12, kLane), Qt::AlignRight | Qt::AlignVCenter,
               QString("in%1").arg(line));
}

// A bus lane: a hexagon per value, the value inside when it fits.
void drawBusLane(QPainter& p, const Recording& r, const TimeAxis& axis, const char* name,
                 uint16_t PortState::*word, int top) {
    const double y0 = top + 6;
    const double y1 = top + kBusLane - 6;
    const double mid = (y0 + y1) / 2;
    QFontMetrics metrics(p.font());
    size_t i = 0;
    while (i < r.changes.size()) {
        const uint16_t value = r.changes[i].state.*word;
        size_t j = i + 1;
        // Joins following entries with the same word, since a change of another word also makes an
        // entry. Values 1, 1, 3 give two hexagons, not three.
        while (j < r.changes.size() && r.changes[j].state.*word == value) {
            ++j;
        }
        const double xa = axis.x(static_cast<double>(r.changes[i].at.count()));
        const double xb = axis.x(
            static_cast<double>(j < r.changes.size() ? r.changes[j].at.count() : r.length.count()));
        // The slanted ends take 4 pixels each, or half the width of a narrow value: one 6 pixels
        // wide gets ends of 3 and becomes a diamond instead of crossing itself.
        const double edge = std::min(4.0, (xb - xa) / 2);
        QPolygonF hexagon;
        hexagon << QPointF(xa, mid) << QPointF(xa + edge, y0) << QPointF(xb - edge, y0)
                << QPointF(xb, mid) << QPointF(xb - edge, y1) << QPointF(xa + edge, y1);
        QColor shade = kBus;
        shade.setAlpha(30);
        p.setBrush(shade);
        p.setPen(QPen(kBus, 1.5));
        p.drawPolygon(hexagon);
        const QString label = QString::fromStdString(qm::hex16(value));
        // Leaves at least 4 pixels at each side. A value too short for its label is drawn without
        // one.
        if (metrics.horizontalAdvance(label) + 8 < xb - xa) {
            p.setPen(kText);
            p.drawText(QRectF(xa, y0, xb - xa, y1 - y0), Qt::AlignCenter, label);
        }
        // j is at least i + 1, so each turn moves on.
        i = j;
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(kText);
    p.drawText(QRect(0, top, kLeft - 12, kBusLane), Qt::AlignRight | Qt::AlignVCenter, name);
}

// Later painting covers earlier, so the order is stripes, grid, traces, title.
QImage draw(const Recording& r) {
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(kBackground);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = p.font();
    font.setPixelSize(12);
    p.setFont(font);

    for (int line = 0; line < 16; ++line) {
        if (line % 2 == 0) {
            p.fillRect(QRect(0, kTop + line * kLane, kWidth, kLane), kStripe);
        }
    }
    const int busTop = kTop + 16 * kLane;
    const int bottom = busTop + 2 * kBusLane;
    // A recording of length 0 counts as 1 us here, which keeps tickStep from taking the logarithm
    // of zero and x() from dividing by it.
    const TimeAxis axis{std::max(1.0, static_cast<double>(r.length.count()))};
    drawAxis(p, axis, bottom);
    for (int line = 0; line < 16; ++line) {
        drawInputLane(p, r, axis, line, kTop + line * kLane);
    }
    drawBusLane(p, r, axis, "output", &PortState::output, busTop);
    drawBusLane(p, r, axis, "enable", &PortState::enable, busTop + kBusLane);

    QFont title = font;
    title.setPixelSize(15);
    title.setBold(true);
    p.setFont(title);
    p.setPen(kText);
    // The first entry is the state at the start and not a change. The test for empty keeps the
    // unsigned size from wrapping round at 0 - 1.
    const size_t changes = r.changes.empty() ? 0 : r.changes.size() - 1;
    p.drawText(QRect(kLeft, 0, kWidth - kLeft - kRight, kTop), Qt::AlignLeft | Qt::AlignVCenter,
               QString("qmusb record: board %1 (id %2), %3 s, %4 change%5, %6")
                   .arg(r.board)
                   .arg(QString::fromStdString(qm::hex8(r.id)))
                   .arg(QString::number(static_cast<double>(r.length.count()) / 1e6, 'g', 7))
                   .arg(changes)
                   .arg(changes == 1 ? "" : "s")
                   .arg(QString::fromStdString(r.started)));
    return image;
}

}  // namespace

}  // namespace qmcli

// C linkage keeps the name unmangled, so that dlsym finds it as qmcli_write_plot, and the
// visibility attribute exports it from the module.
extern "C" __attribute__((visibility("default"))) bool qmcli_write_plot(
    const qmcli::Recording& recording, const std::string& path, std::string* error) {
    using qmcli::draw;
    // Text needs Qt's font database, which comes with a GUI application; the
    // offscreen platform gives one without a display.
    static char name[] = "qmusb";
    // QGuiApplication keeps using argc and argv while it exists, so the strings are static and
    // argc is declared before the application.
    static char platformOption[] = "-platform";
    static char platform[] = "offscreen";
    static char* argv[] = {name, platformOption, platform, nullptr};
    int argc = 3;
    QGuiApplication application(argc, argv);
    if (!draw(recording).save(QString::fromStdString(path), "PNG")) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}
