// The shared library loaded afresh with dlopen, so each test starts from a
// zero table and unloading runs the library's process-detach handling.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "QuillmarUsb.h"

#define QM_EACH_EXPORT(X)                                                                \
    X(Initiate)                                                                          \
    X(OpenDevice)                                                                        \
    X(Find) X(Open) X(Close) X(CloseAll) X(ReadInfo) X(ReadInput) X(ReadOutput)          \
        X(ReadOutputEnable) X(WriteOutput) X(WriteOutputEnable) X(ClearIntrStatus)       \
            X(WriteIntrEnable) X(WriteIntrMask) X(WaitForIntr) X(GetVendor) X(GetDevice) \
                X(GetVersion)

class LoadedLibrary {
  public:
    LoadedLibrary() { load(); }
    ~LoadedLibrary() { unload(); }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    void load() {
        handle_ = dlopen(QM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
#define QM_RESOLVE(name) resolve(name, "QuillmarUsb_" #name);
        QM_EACH_EXPORT(QM_RESOLVE)
#undef QM_RESOLVE
    }

    void unload() {
        if (handle_ != nullptr) dlclose(handle_);
        handle_ = nullptr;
    }

    // An export resolved as another type, to call it the way a caller of
    // another language would (a full 32-bit argument word, say).
    template <typename F>
    F symbolAs(const char* name) const {
        return reinterpret_cast<F>(dlsym(handle_, name));
    }

    // True while the library is still mapped into the process.
    static bool mapped() {
        void* h = dlopen(QM_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (h != nullptr) dlclose(h);
        return h != nullptr;
    }

#define QM_MEMBER(name) decltype(&QuillmarUsb_##name) name = nullptr;
    QM_EACH_EXPORT(QM_MEMBER)
#undef QM_MEMBER

  private:
    template <typename F>
    void resolve(F& target, const char* symbol) {
        void* address = dlsym(handle_, symbol);
        if (address == nullptr) throw std::runtime_error(std::string("missing export ") + symbol);
        target = reinterpret_cast<F>(address);
    }

    void* handle_ = nullptr;
};
