// QuillmarUsb, loaded only when selftest runs: its unload closes every slot
// and pauses, which no other command should pay for.
#pragma once

#include <string>

#include "QuillmarUsb.h"

namespace qmcli {

// The functions selftest calls, by the header's own types.
struct QuillmarUsbLibrary {
    decltype(&QuillmarUsb_Find) Find;
    decltype(&QuillmarUsb_Open) Open;
    decltype(&QuillmarUsb_Close) Close;
    decltype(&QuillmarUsb_ReadInfo) ReadInfo;
    decltype(&QuillmarUsb_ReadInput) ReadInput;
    decltype(&QuillmarUsb_ReadOutput) ReadOutput;
    decltype(&QuillmarUsb_WriteOutput) WriteOutput;
    decltype(&QuillmarUsb_WriteIntrMask) WriteIntrMask;
    decltype(&QuillmarUsb_WriteIntrEnable) WriteIntrEnable;
    decltype(&QuillmarUsb_ClearIntrStatus) ClearIntrStatus;
    decltype(&QuillmarUsb_WaitForIntr) WaitForIntr;
    decltype(&QuillmarUsb_GetVendor) GetVendor;
    decltype(&QuillmarUsb_GetDevice) GetDevice;
    decltype(&QuillmarUsb_GetVersion) GetVersion;
};

// Loads the library, beside libqmusb or else where the dynamic linker looks,
// for the rest of the process; false, with `error` set, when it cannot.
bool loadQuillmarUsb(QuillmarUsbLibrary* library, std::string* error);

}  // namespace qmcli
