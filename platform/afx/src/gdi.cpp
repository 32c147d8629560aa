// Painting: CPaintDC, DrawIcon and the system metrics of icons.
#include "afx/gdi.h"

#include <QPainter>

#include "window.h"

CPaintDC::CPaintDC(CWnd* window) : window_(window) {
    m_hDC = new HDC__;
    HWND h = window != nullptr ? window->m_hWnd : nullptr;
    if (afx::detail::IsWindow(h)) {
        m_hDC->widget = h->widget;
        m_hDC->painter = h->painter;  // only while the window system asks for a paint
    }
}

CPaintDC::~CPaintDC() {
    delete m_hDC;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
    if (dc == nullptr || icon == nullptr) return FALSE;
    if (dc->painter != nullptr) {
        const int side = GetSystemMetrics(SM_CXICON);
        dc->painter->drawImage(QPoint(x, y), icon->imageFor(side));
    }
    return TRUE;
}

int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXICON:
        case SM_CYICON:
            return 32;
        default:
            return 0;
    }
}
