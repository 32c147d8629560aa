// Device contexts: painting on a window.
#pragma once

#include "afx/wnd.h"

class CDC {
  public:
    HDC m_hDC = nullptr;
    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
};

// Painting of one WM_PAINT. Outside the window system's own paint request it
// paints nothing, like BeginPaint with an empty update region.
class CPaintDC : public CDC {
  public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

  private:
    CWnd* window_;
};
