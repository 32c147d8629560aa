// The DLL's 19 exports as a Windows caller sees them: exported name, plain
// name, calling convention and argument words.
#pragma once

#include "export_names.h"
#include "stack_checked_call.h"

namespace qmwin {

struct ExportedFunction {
    const char* name;
    const char* plain;
    Convention convention;
    int argWords;
};

// Each with the bytes of its arguments on a 32-bit stack.
#define QM_CDECL_ENTRY(fn, bytes) \
    { QM_CDECL_EXPORT(fn), #fn, Convention::Cdecl, (bytes) / 4 }
#define QM_STDCALL_ENTRY(fn, bytes) \
    { QM_STDCALL_EXPORT(fn, bytes), #fn, Convention::Stdcall, (bytes) / 4 }

inline constexpr ExportedFunction kExports[] = {
    QM_CDECL_ENTRY(QuillmarUsb_Initiate, 0),
    QM_CDECL_ENTRY(QuillmarUsb_OpenDevice, 4),
    QM_STDCALL_ENTRY(QuillmarUsb_Find, 0),
    QM_STDCALL_ENTRY(QuillmarUsb_Open, 4),
    QM_STDCALL_ENTRY(QuillmarUsb_Close, 4),
    QM_STDCALL_ENTRY(QuillmarUsb_CloseAll, 0),
    QM_STDCALL_ENTRY(QuillmarUsb_ReadInfo, 4),
    QM_STDCALL_ENTRY(QuillmarUsb_ReadInput, 4),
    QM_STDCALL_ENTRY(QuillmarUsb_ReadOutput, 4),
    QM_STDCALL_ENTRY(QuillmarUsb_ReadOutputEnable, 4),
    QM_STDCALL_ENTRY(QuillmarUsb_WriteOutput, 8),
    QM_STDCALL_ENTRY(QuillmarUsb_WriteOutputEnable, 8),
    QM_STDCALL_ENTRY(QuillmarUsb_ClearIntrStatus, 4),
    QM_STDCALL_ENTRY(QuillmarUsb_WriteIntrEnable, 8),
    QM_STDCALL_ENTRY(QuillmarUsb_WriteIntrMask, 8),
    QM_STDCALL_ENTRY(QuillmarUsb_WaitForIntr, 8),
    QM_STDCALL_ENTRY(QuillmarUsb_GetVendor, 8),
    QM_STDCALL_ENTRY(QuillmarUsb_GetDevice, 8),
    QM_STDCALL_ENTRY(QuillmarUsb_GetVersion, 8),
};

#undef QM_CDECL_ENTRY
#undef QM_STDCALL_ENTRY

}  // namespace qmwin
