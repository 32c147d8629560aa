// The library's entry point. Linking the qm_win32_dllentry objects into a
// shared library makes the platform call it with DLL_PROCESS_ATTACH when the
// library is loaded and DLL_PROCESS_DETACH when it is unloaded or the process
// ends; after DETACH returns, every thread started by CreateThread is joined.
// A child made by fork() gets DLL_PROCESS_ATTACH again, in its only thread
// before fork() returns there: the handles, threads and locks it inherited
// are its parent's, and the library must start afresh, as in a new process.
// Its handle table is empty by then, so a handle of the parent names nothing.
#pragma once

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
