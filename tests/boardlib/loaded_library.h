// The shared library loaded afresh with dlopen, so each test starts from a
// zero table and unloading runs the library's process-detach handling. The
// build loaded also exports the record of the pauses the library asks for.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "QuillmarUsb.h"

#define QM_EACH_EXPORT(X) \
    X(Initiate)           \
    X(OpenDevice)         \
    X(Find)               \
    X(Open)               \
    X(Close)              \
    X(CloseAll)           \
    X(ReadInfo)           \
    X(ReadInput)          \
    X(ReadOutput)         \
    X(ReadOutputEnable)   \
    X(WriteOutput)        \
    X(WriteOutputEnable)  \
    X(ClearIntrStatus)    \
    X(WriteIntrEnable)    \
    X(WriteIntrMask)      \
    X(WaitForIntr)        \
    X(GetVendor)          \
    X(GetDevice)          \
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
        resolve(pauses_, "QmTest_Pauses");
        resolve(clearPauses_, "QmTest_ClearPauses");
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

    // Every Sleep's duration since the load or the last clearPauses, in the
    // order the calls began (from every thread of the library).
    std::vector<uint32_t> pauses() const {
        std::vector<uint32_t> all(64);
        size_t n;
        while ((n = pauses_(all.data(), all.size())) > all.size()) all.resize(n);
        all.resize(n);
        return all;
    }
    void clearPauses() const {
        clearPauses_();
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
    size_t (*pauses_)(uint32_t* into, size_t capacity) = nullptr;
    void (*clearPauses_)() = nullptr;
};
