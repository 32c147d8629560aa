// What the library hands the driver when it opens a slot.
#include <gtest/gtest.h>

#include "QuillmarUsb.h"
#include "board/test_rig.h"
#include "win32/testing.h"

namespace {

// Opening slot 3 is captured by a recorder, which must exist before the call, and each argument is
// then compared. The library is called directly here, not loaded per test, so CloseAll releases
// the slot at the end.
TEST(OpenFlags, WriteAccessWriteSharingOpenExisting) {
    board::TestRig rig;
    rig.add(3);
    win32::testing::OpenRecorder recorder;
    ASSERT_EQ(QuillmarUsb_Open(3), 1);
    const auto open = recorder.last();
    EXPECT_EQ(open.name, "\\\\.\\EzUsb-3");
    EXPECT_EQ(open.access, GENERIC_WRITE);
    EXPECT_EQ(open.share, static_cast<DWORD>(FILE_SHARE_WRITE));
    EXPECT_EQ(open.disposition, static_cast<DWORD>(OPEN_EXISTING));
    EXPECT_EQ(open.flags, 0u);
    EXPECT_TRUE(open.securityNull);
    EXPECT_TRUE(open.templateNull);
    QuillmarUsb_CloseAll();
}

}  // namespace
