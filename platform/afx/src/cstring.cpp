/*
 * Implements printf-style formatting into a CString and loading its text from the string
 * resources.
 */
#include "afx/cstring.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "afx/resources.h"

void CString::Format(LPCTSTR format, ...) {
    va_list args;
    va_start(args, format);
    // The first vsnprintf only measures and uses up args, so the second needs its own copy.
    va_list again;
    va_copy(again, args);
    const int size = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (size < 0) {
        va_end(again);
        text_.clear();
        return;
    }
    // One byte more for the terminating null, which text_ leaves out.
    std::vector<char> buffer(static_cast<size_t>(size) + 1);
    vsnprintf(buffer.data(), buffer.size(), format, again);
    va_end(again);
    text_.assign(buffer.data(), static_cast<size_t>(size));
}

BOOL CString::LoadString(UINT id) {
    const char* text = afx::FindString(id);
    if (text == nullptr) return FALSE;
    text_ = text;
    return TRUE;
}
