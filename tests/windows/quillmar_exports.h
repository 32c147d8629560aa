// The DLL's 19 exports as a Windows caller sees them: decorated name,
// calling convention and argument words.
#pragma once

#include "stack_checked_call.h"

namespace qmwin {

struct ExportedFunction {
    const char* name;
    Convention convention;
    int argWords;
};

inline constexpr ExportedFunction kExports[] = {
    {"QuillmarUsb_Initiate", Convention::Cdecl, 0},
    {"QuillmarUsb_OpenDevice", Convention::Cdecl, 1},
    {"_QuillmarUsb_Find@0", Convention::Stdcall, 0},
    {"_QuillmarUsb_Open@4", Convention::Stdcall, 1},
    {"_QuillmarUsb_Close@4", Convention::Stdcall, 1},
    {"_QuillmarUsb_CloseAll@0", Convention::Stdcall, 0},
    {"_QuillmarUsb_ReadInfo@4", Convention::Stdcall, 1},
    {"_QuillmarUsb_ReadInput@4", Convention::Stdcall, 1},
    {"_QuillmarUsb_ReadOutput@4", Convention::Stdcall, 1},
    {"_QuillmarUsb_ReadOutputEnable@4", Convention::Stdcall, 1},
    {"_QuillmarUsb_WriteOutput@8", Convention::Stdcall, 2},
    {"_QuillmarUsb_WriteOutputEnable@8", Convention::Stdcall, 2},
    {"_QuillmarUsb_ClearIntrStatus@4", Convention::Stdcall, 1},
    {"_QuillmarUsb_WriteIntrEnable@8", Convention::Stdcall, 2},
    {"_QuillmarUsb_WriteIntrMask@8", Convention::Stdcall, 2},
    {"_QuillmarUsb_WaitForIntr@8", Convention::Stdcall, 2},
    {"_QuillmarUsb_GetVendor@8", Convention::Stdcall, 2},
    {"_QuillmarUsb_GetDevice@8", Convention::Stdcall, 2},
    {"_QuillmarUsb_GetVersion@8", Convention::Stdcall, 2},
};

}  // namespace qmwin
