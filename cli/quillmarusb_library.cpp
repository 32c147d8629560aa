/*
 * Loads the QuillmarUsb library at run time and fills a table of function pointers from it. The
 * load comes first, then each function is looked up by name through one helper, and the first
 * failure ends the work with a message in the caller's string. The table is complete only after a
 * true result: a failure part way leaves the earlier pointers set and the rest untouched.
 */
#include "quillmarusb_library.h"

#include <dlfcn.h>

namespace qmcli {

namespace {

// The type comes from the table's pointer, while dlsym yields a bare address, so each pointer's
// declaration must match the library's function.
template <typename Function>
bool resolve(void* handle, const char* name, Function* function, std::string* error) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        *error = std::string(QM_QUILLMARUSB_SONAME ": no function ") + name;
        return false;
    }
    *function = reinterpret_cast<Function>(symbol);
    return true;
}

}  // namespace

bool loadQuillmarUsb(QuillmarUsbLibrary* l, std::string* error) {
    // Never closed: the library's unload is the session's end, as for any
    // program linked to it.
    void* handle = dlopen(QM_QUILLMARUSB_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror may return null, which must not be assigned to a std::string.
        const char* reason = dlerror();
        *error = reason != nullptr ? reason : "cannot load " QM_QUILLMARUSB_SONAME;
        return false;
    }
    return resolve(handle, "QuillmarUsb_Find", &l->Find, error) &&
           resolve(handle, "QuillmarUsb_Open", &l->Open, error) &&
           resolve(handle, "QuillmarUsb_Close", &l->Close, error) &&
           resolve(handle, "QuillmarUsb_ReadInfo", &l->ReadInfo, error) &&
           resolve(handle, "QuillmarUsb_ReadInput", &l->ReadInput, error) &&
           resolve(handle, "QuillmarUsb_ReadOutput", &l->ReadOutput, error) &&
           resolve(handle, "QuillmarUsb_WriteOutput", &l->WriteOutput, error) &&
           resolve(handle, "QuillmarUsb_WriteIntrMask", &l->WriteIntrMask, error) &&
           resolve(handle, "QuillmarUsb_WriteIntrEnable", &l->WriteIntrEnable, error) &&
           resolve(handle, "QuillmarUsb_ClearIntrStatus", &l->ClearIntrStatus, error) &&
           resolve(handle, "QuillmarUsb_WaitForIntr", &l->WaitForIntr, error) &&
           resolve(handle, "QuillmarUsb_GetVendor", &l->GetVendor, error) &&
           resolve(handle, "QuillmarUsb_GetDevice", &l->GetDevice, error) &&
           resolve(handle, "QuillmarUsb_GetVersion", &l->GetVersion, error);
}

}  // namespace qmcli
