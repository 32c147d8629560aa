// wsprintfA: like sprintf, but never more than the system's 1024 bytes.
#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace {
constexpr int kLimit = 1024;
}  // namespace

extern "C" int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, kLimit, format, args);
    va_end(args);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return n < kLimit ? n : kLimit - 1;
}
