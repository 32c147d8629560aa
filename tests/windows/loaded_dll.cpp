/*
 * Loads the DLL, fills a table of typed function pointers with one GetProcAddress per export, and
 * gives the library reference back once. The constructor reports failure through its state, as a
 * load error or the first unresolved name, so a caller must check module() and missing() before
 * calling through api(). The destructor goes through release(), which forgets the module after
 * freeing it.
 */
#include "loaded_dll.h"

#include "export_names.h"

namespace qmwin {

namespace {

// Through void(*)(): GCC accepts that one cast between function types without
// a -Wcast-function-type warning.
template <typename Fn>
void resolve(HMODULE module, const char* name, Fn& target, std::string& missing) {
    FARPROC proc = GetProcAddress(module, name);
    // The first failure is kept, as later ones find missing already set. The target still becomes
    // null, and the names after it are still resolved.
    if (proc == nullptr && missing.empty()) missing = name;
    target = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

}  // namespace

LoadedDll::LoadedDll() : module_(LoadLibraryA(kDllName)) {
    if (module_ == nullptr) {
        // Read at once, before another Win32 call can overwrite the thread's last error.
        loadError_ = GetLastError();
        return;
    }
    resolve(module_, QM_CDECL_EXPORT(QuillmarUsb_Initiate), api_.Initiate, missing_);
    resolve(module_, QM_CDECL_EXPORT(QuillmarUsb_OpenDevice), api_.OpenDevice, missing_);
    resolve(module_, QM_STDCALL_EXPORT(QuillmarUsb_Find, 0), api_.Find, missing_);
    resolve(module_, QM_STDCALL_EXPORT(QuillmarUsb_Open, 4), api_.Open, missing_);
    resolve(module_, QM_STDCALL_EXPORT(QuillmarUsb_Close, 4), api_.Close, missing_);
    resolve(module_, QM_STDCALL_EXPORT(QuillmarUsb_CloseAll, 0), api_.CloseAll, missing_);
    resolve(module_, QM_STDCALL_EXPORT(QuillmarUsb_ReadInfo, 4), api_.ReadInfo, missing_);
    resolve(module_, QM_STDCALL_EXPORT(QuillmarUsb_ReadInput, 4), api_.ReadInput, missing_);
    resolve(module_, QM_STDCALL_EXPORT(QuillmarUsb_ReadOutput, 4), api_.ReadOutput, missing_);
    resolve(module_, QM_STDCALL_EXPORT(QuillmarUsb_ReadOutputEnable, 4), api_.ReadOutputEnable,
            missing_);
    resolve(module_, QM_STDCALL_EXPORT(QuillmarUsb_WriteOutput, 8), api_.WriteOutput, missing_);
    resolve(module_, QM_STDCALL_EXPORT(QuillmarUsb_WriteOutputEnable, 8), api_.WriteOutputEnable,
            missing_);
    resolve(module_, QM_STDCALL_EXPORT(QuillmarUsb_ClearIntrStatus, 4), api_.ClearIntrStatus,
            missing_);
    resolve(module_, QM_STDCALL_EXPORT(QuillmarUsb_WriteIntrEnable, 8), api_.WriteIntrEnable,
            missing_);
    resolve(module_, QM_STDCALL_EXPORT(QuillmarUsb_WriteIntrMask, 8), api_.WriteIntrMask, missing_);
    resolve(module_, QM_STDCALL_EXPORT(QuillmarUsb_WaitForIntr, 8), api_.WaitForIntr, missing_);
    resolve(module_, QM_STDCALL_EXPORT(QuillmarUsb_GetVendor, 8), api_.GetVendor, missing_);
    resolve(module_, QM_STDCALL_EXPORT(QuillmarUsb_GetDevice, 8), api_.GetDevice, missing_);
    resolve(module_, QM_STDCALL_EXPORT(QuillmarUsb_GetVersion, 8), api_.GetVersion, missing_);
}

LoadedDll::~LoadedDll() {
    release();
}

BOOL LoadedDll::release() {
    // A null module means a failed load or an earlier release; this check keeps the destructor
    // from freeing the library a second time.
    if (module_ == nullptr) return FALSE;
    BOOL freed = FreeLibrary(module_);
    module_ = nullptr;
    // The pointers lead into code that may now be unmapped, so they go back to null. A reference
    // obtained from api() sees the change too.
    api_ = QuillmarApi{};
    return freed;
}

}  // namespace qmwin
