// The request path: what runs for each request and its answer, on the
// client and on the server. A thread woken cold after an idle pace pays for
// every code page it touches; these functions are laid out together (GCC
// and Clang place hot functions in one part of the text), so a request
// touches a few pages instead of one per source file.
#pragma once

#if defined(__GNUC__)
#define QM_HOT __attribute__((hot))
#else
#define QM_HOT
#endif
