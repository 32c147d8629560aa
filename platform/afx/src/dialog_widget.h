// The Qt widget of a dialog window: turns the window system's events into the
// Windows messages of the dialog manager.
#pragma once

#include <QWidget>

#include "afx/win_types.h"

namespace afx::detail {

class DialogWidget : public QWidget {
  public:
    DialogWidget(HWND window, QWidget* owner, Qt::WindowFlags flags);
    // The system menu as a popup at the client area's top left.
    void showSystemMenu();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    // Id of the default push button, IDOK when the template has none.
    int defaultId() const;
    // Sends WM_COMMAND for `id` unless that button exists and is disabled.
    void command(int id);

    HWND window_;
};

// Delivers the Qt timers of one window as WM_TIMER.
class TimerHost : public QObject {
  public:
    TimerHost(HWND window, QObject* parent) : QObject(parent), window_(window) {}

  protected:
    void timerEvent(QTimerEvent* event) override;

  private:
    HWND window_;
};

}  // namespace afx::detail
