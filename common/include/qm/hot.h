// The request path: what runs for each request and its answer, on the
// client and on the server. A thread woken cold after an idle pace pays for
// every code page it touches; these functions are laid out together (GCC
// places hot functions in a part of the text of their own), so a request
// touches a few pages instead of one per source file.
#pragma once

#if defined(__GNUC__)
#define QM_HOT __attribute__((hot))
#else
#define QM_HOT
#endif
