// QuillmarUsb.dll loaded at run time, with every export resolved by name
// into a pointer of its declared convention.
#pragma once

#include <windows.h>

#include <string>

namespace qmwin {

struct QuillmarApi {
    void(__cdecl* Initiate)();
    int(__cdecl* OpenDevice)(int);
    int(__stdcall* Find)();
    int(__stdcall* Open)(int);
    int(__stdcall* Close)(int);
    int(__stdcall* CloseAll)();
    unsigned char(__stdcall* ReadInfo)(int);
    unsigned short(__stdcall* ReadInput)(int);
    unsigned short(__stdcall* ReadOutput)(int);
    unsigned short(__stdcall* ReadOutputEnable)(int);
    void(__stdcall* WriteOutput)(int, unsigned short);
    void(__stdcall* WriteOutputEnable)(int, unsigned short);
    void(__stdcall* ClearIntrStatus)(int);
    void(__stdcall* WriteIntrEnable)(int, int);
    void(__stdcall* WriteIntrMask)(int, unsigned short);
    unsigned short(__stdcall* WaitForIntr)(int, unsigned int);
    void(__stdcall* GetVendor)(int, char*);
    void(__stdcall* GetDevice)(int, char*);
    void(__stdcall* GetVersion)(int, char*);
};

constexpr const char* kDllName = "QuillmarUsb.dll";

// Loads the DLL; module() is null when that failed (loadError() says why),
// and missing() names the first export that did not resolve.
class LoadedDll {
  public:
    LoadedDll();
    ~LoadedDll();
    LoadedDll(const LoadedDll&) = delete;
    LoadedDll& operator=(const LoadedDll&) = delete;

    HMODULE module() const { return module_; }
    const QuillmarApi& api() const { return api_; }
    DWORD loadError() const { return loadError_; }
    const std::string& missing() const { return missing_; }
    // Unloads now; returns FreeLibrary's result. The destructor then does nothing.
    BOOL release();

  private:
    HMODULE module_ = nullptr;
    DWORD loadError_ = 0;
    QuillmarApi api_{};
    std::string missing_;
};

}  // namespace qmwin
