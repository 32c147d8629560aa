/*
 * Loads QuillmarUsb at run time and fills a table of pointers to its functions. The folder of
 * libqmusb is tried first, then the dynamic linker's own search; the handle found is then asked
 * for one function after another. The table may be used only after a true result, since a failure
 * part way leaves the later pointers unset.
 */
#include "quillmarusb_library.h"

#include <dlfcn.h>

#include "qmusb.h"

namespace qmcli {

namespace {

// Function is deduced from the table's field, so the pointer gets the type the header declares.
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

// The two libraries are installed (and built) into one folder, so
// QuillmarUsb is first looked for beside libqmusb: a sanitizer's dlopen
// interceptor would not search the program's runpath.
void* openBesideLibqmusb() {
    Dl_info info = {};
    // The address of a libqmusb function makes dladdr tell which file that library was loaded
    // from.
    if (dladdr(reinterpret_cast<void*>(&qmusb_version), &info) == 0 || info.dli_fname == nullptr) {
        return nullptr;
    }
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    // Without a slash there is no folder to search, and null sends the caller on to the plain
    // name.
    if (slash == std::string::npos) {
        return nullptr;
    }
    return dlopen((path.substr(0, slash + 1) + QM_QUILLMARUSB_SONAME).c_str(),
                  RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

bool loadQuillmarUsb(QuillmarUsbLibrary* l, std::string* error) {
    // Never closed: the library's unload is the session's end, as for any
    // program linked to it.
    void* handle = openBesideLibqmusb();
    if (handle == nullptr) {
        handle = dlopen(QM_QUILLMARUSB_SONAME, RTLD_NOW | RTLD_LOCAL);
    }
    if (handle == nullptr) {
        // Describes the latest failure, that of the search by plain name.
        const char* reason = dlerror();
        *error = reason != nullptr ? reason : "cannot load " QM_QUILLMARUSB_SONAME;
        return false;
    }
    // && stops at the first function not found, so the error names that one.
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
