// Every export with no board attached, and with indexes outside the table.
#include <climits>
#include <cstring>

#include "dll_fixture.h"

namespace qmwin {
namespace {

using NoBoard = DllTest;

// -1 and 8 are the neighbours of the valid indexes 0 to 7, and INT_MAX and INT_MIN are the
// extremes of the type. 0x10000 has its low 16 bits clear, so an index cut to 16 bits would pass
// for board 0.
constexpr int kOutsideTable[] = {-1, 8, INT_MAX, INT_MIN, 0x10000};

TEST_F(NoBoard, FindCountsNothingAndNoSlotOpens) {
    EXPECT_EQ(api().Find(), 0);
    for (int board = 0; board < 8; ++board) {
        EXPECT_EQ(api().OpenDevice(board), 0) << board;
        EXPECT_EQ(api().Open(board), 0) << board;
    }
    // The sixteen failed opens must not have changed what Find returns.
    EXPECT_EQ(api().Find(), 0);
}

TEST_F(NoBoard, ReadsYieldZeroAlsoAfterWrites) {
    // The first and the last slot of the table. The reads must not echo values just written, such
    // as 0x1234.
    for (int board : {0, 7}) {
        api().WriteOutputEnable(board, 0xFFFF);
        api().WriteOutput(board, 0x1234);
        EXPECT_EQ(api().ReadInfo(board), 0) << board;
        EXPECT_EQ(api().ReadInput(board), 0) << board;
        EXPECT_EQ(api().ReadOutput(board), 0) << board;
        EXPECT_EQ(api().ReadOutputEnable(board), 0) << board;
    }
}

TEST_F(NoBoard, ClosingClosedSlotsClosesNothing) {
    EXPECT_EQ(api().Close(0), 0);
    EXPECT_EQ(api().CloseAll(), 0);
    // The closing calls are repeated after Initiate, which must not make an unopened slot look
    // open.
    api().Initiate();
    EXPECT_EQ(api().Close(7), 0);
    EXPECT_EQ(api().CloseAll(), 0);
    EXPECT_EQ(api().Find(), 0);
}

TEST_F(NoBoard, WaitWithTheFlagClearReturnsTheStatusAtOnce) {
    api().ClearIntrStatus(0);
    for (unsigned timeout : {0u, 3000u, 0xFFFFFFFFu}) {
        // 0xAAAA is a marker that the call has to replace, so a 0 below cannot be the start value.
        unsigned short status = 0xAAAA;
        const double ms = millisecondsOf([&] { status = api().WaitForIntr(0, timeout); });
        EXPECT_EQ(status, 0) << "time-out " << timeout;
        // The limit lies below the 3000 ms time-out, so a wait that slept it out would fail here.
        // With a time-out of 0 the limit shows little, and the status check carries the case.
        EXPECT_LT(ms, 2500.0) << "time-out " << timeout;
    }
}

TEST_F(NoBoard, ArmedWaitTimesOutAndThePollThreadStopsWhenDisarmed) {
    api().WriteIntrMask(2, 0xFFFF);
    api().WriteIntrEnable(2, 1);
    unsigned short status = 0;
    const double ms = millisecondsOf([&] { status = api().WaitForIntr(2, 50); });
    EXPECT_EQ(status, 0xFFFF);
    // 45 rather than 50 leaves room for a wait that ends slightly early because of timer
    // granularity.
    EXPECT_GE(ms, 45.0);
    api().WriteIntrEnable(2, 0);
    // The poll thread saw only zero inputs; with the flag clear a wait reads that back.
    EXPECT_EQ(api().WaitForIntr(2, 0), 0);
}

TEST_F(NoBoard, StringFunctionsLeaveTheBufferUntouched) {
    using GetText = void(__stdcall*)(int, char*);
    const GetText functions[] = {api().GetVendor, api().GetDevice, api().GetVersion};
    char expected[64];
    // The nonzero fill makes even a lone terminating zero visible when all 64 bytes are compared.
    std::memset(expected, 0xA5, sizeof expected);
    api().OpenDevice(0);
    for (GetText get : functions) {
        for (int board : {0, 7, -1, 8, INT_MAX, INT_MIN}) {
            char text[64];
            std::memcpy(text, expected, sizeof text);
            get(board, text);
            EXPECT_EQ(std::memcmp(text, expected, sizeof text), 0) << "board " << board;
            get(board, nullptr);
        }
    }
}

TEST_F(NoBoard, IndexesOutsideTheTableDoNothing) {
    for (int board : kOutsideTable) {
        EXPECT_EQ(api().OpenDevice(board), 0) << board;
        EXPECT_EQ(api().Open(board), 0) << board;
        EXPECT_EQ(api().Close(board), 0) << board;
        EXPECT_EQ(api().ReadInfo(board), 0) << board;
        EXPECT_EQ(api().ReadInput(board), 0) << board;
        EXPECT_EQ(api().ReadOutput(board), 0) << board;
        EXPECT_EQ(api().ReadOutputEnable(board), 0) << board;
        api().WriteOutput(board, 0xFFFF);
        api().WriteOutputEnable(board, 0xFFFF);
        api().WriteIntrMask(board, 0xFFFF);
        // If an outside index were folded onto a real slot, this would arm that slot, which is why
        // the table's own slots are checked after the loop.
        api().WriteIntrEnable(board, 1);
        api().ClearIntrStatus(board);
        // An unarmed slot inside the table gives 0, but an index outside it gives 0xFFFF, even
        // with a time-out of 0.
        EXPECT_EQ(api().WaitForIntr(board, 0), 0xFFFF) << board;
    }
    // The table's own slots are as they were: nothing armed, nothing open.
    for (int board = 0; board < 8; ++board) EXPECT_EQ(api().WaitForIntr(board, 0), 0) << board;
    EXPECT_EQ(api().Find(), 0);
}

}  // namespace
}  // namespace qmwin
