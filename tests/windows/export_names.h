// The DLL's exported names as GetProcAddress takes them. The 32-bit DLL
// exports its stdcall functions decorated (_Name@bytes of arguments); the
// 64-bit one, with a single calling convention, exports every name plain.
#pragma once

#ifdef _WIN64
#define QM_STDCALL_EXPORT(name, bytes) #name
#else
#define QM_STDCALL_EXPORT(name, bytes) "_" #name "@" #bytes
#endif
#define QM_CDECL_EXPORT(name) #name
