// The last error: one value per thread.
#include <windows.h>

namespace {
// Static TLS: the library is often loaded with dlopen (tests, Python), where
// the default model goes through __tls_get_addr and its dynamic TLS blocks;
// four bytes fit glibc's reserve for such modules.
__attribute__((tls_model("initial-exec"))) thread_local DWORD lastError = ERROR_SUCCESS;
}  // namespace

extern "C" DWORD WINAPI GetLastError(void) {
    return lastError;
}

extern "C" void WINAPI SetLastError(DWORD error) {
    lastError = error;
}
