/*
 * Hands callers the library's version string through an unmangled C symbol.
 */
#include "qmusb.h"

extern "C" const char* qmusb_version(void) {
    return QMUSB_VERSION;
}
