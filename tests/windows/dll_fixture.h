// A fresh load of the DLL per test, so every test starts from a zero table.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include "loaded_dll.h"

namespace qmwin {

class DllTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(dll.module(), nullptr)
            << "LoadLibrary(" << kDllName << ") failed, error " << dll.loadError();
        ASSERT_TRUE(dll.missing().empty()) << "export not found: " << dll.missing();
    }

    const QuillmarApi& api() const { return dll.api(); }

    LoadedDll dll;
};

template <typename F>
double millisecondsOf(F&& body) {
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    body();
    QueryPerformanceCounter(&end);
    return 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

}  // namespace qmwin
