// FreeLibrary: the entry point's CloseAll at detach, and loading again.
#include "dll_fixture.h"

namespace qmwin {
namespace {

TEST(Unload, FreeLibraryClosesEverySlotAndUnmapsTheDll) {
    for (int round = 0; round < 3; ++round) {
        LoadedDll dll;
        ASSERT_NE(dll.module(), nullptr) << "error " << dll.loadError();
        ASSERT_TRUE(dll.missing().empty()) << dll.missing();
        // Each load starts from a zero table.
        EXPECT_EQ(dll.api().WaitForIntr(0, 0), 0);
        EXPECT_EQ(dll.api().Find(), 0);
        BOOL freed = FALSE;
        const double ms = millisecondsOf([&] { freed = dll.release(); });
        EXPECT_TRUE(freed);
        // CloseAll writes twice to each of the eight slots, 5 ms pause each.
        EXPECT_GE(ms, 70.0) << "the entry point did not run CloseAll at detach";
        EXPECT_EQ(GetModuleHandleA(kDllName), nullptr);
    }
}

// A poll thread of a timed-out wait still polls when the DLL goes; the
// process must outlive the unmapping.
TEST(Unload, UnloadWhileAPollThreadRunsLeavesTheProcessAlive) {
    {
        LoadedDll dll;
        ASSERT_NE(dll.module(), nullptr) << "error " << dll.loadError();
        ASSERT_TRUE(dll.missing().empty()) << dll.missing();
        dll.api().WriteIntrMask(1, 0xFFFF);
        dll.api().WriteIntrEnable(1, 1);
        ASSERT_EQ(dll.api().WaitForIntr(1, 30), 0xFFFF);
        EXPECT_TRUE(dll.release());
    }
    Sleep(200);
    LoadedDll again;
    ASSERT_NE(again.module(), nullptr) << "error " << again.loadError();
    EXPECT_EQ(again.api().Find(), 0);
}

}  // namespace
}  // namespace qmwin
