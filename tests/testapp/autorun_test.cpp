// AutoRun: the walking pattern, its button and captions, and how it shares
// the output boxes with the port panel's timers.
#include <iterator>

#include "main_dialog_fixture.h"

namespace testapp_test {
namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class AutoRunTest : public MainDialogRun {};

using Timers = std::map<UINT_PTR, UINT>;
// Timer IDs with their intervals in milliseconds. Starting AutoRun replaces both manual timers by
// its own, and stopping it brings them back.
const Timers kManualTimers = {{TIMER_OUTPUT, 50}, {TIMER_INPUT, 50}};
const Timers kAutoRunTimer = {{TIMER_AUTORUN, 500}};

std::string Caption(CWnd& d) {
    return Text(d, IDC_AUTORUN);
}

// Entries 0 to 33 and, after the wrap, 0 and 1 again.
const WORD kWalk[] = {
    0x0000, 0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040, 0x0080, 0x0100, 0x0200, 0x0400,
    0x0800, 0x1000, 0x2000, 0x4000, 0x8000, 0xFFFF, 0xFFFE, 0xFFFD, 0xFFFB, 0xFFF7, 0xFFEF, 0xFFDF,
    0xFFBF, 0xFF7F, 0xFEFF, 0xFDFF, 0xFBFF, 0xF7FF, 0xEFFF, 0xDFFF, 0xBFFF, 0x7FFF, 0x0000, 0x0001,
};

// Each step writes its entry, shows it on the boxes, then reads the input:
// on a loopback board the indicators show the word just written.
TEST_F(AutoRunTest, StepsWalkThePatternAcrossTheWrap) {
    RunMain([&](CTestDlg& d) {
        afx::testing::Click(d, IDC_AUTORUN);
        EXPECT_EQ(afx::testing::ActiveTimers(d), kAutoRunTimer);
        EXPECT_TRUE(d.m_bAutoRun);
        for (size_t k = 0; k < std::size(kWalk); ++k) {
            SCOPED_TRACE("step " + std::to_string(k));
            // Requests are counted from here, so whatever opening the board and earlier steps
            // logged does not matter.
            const size_t logged = Board().log().size();
            ASSERT_TRUE(afx::testing::FireTimer(d, TIMER_AUTORUN));
            EXPECT_EQ(d.m_wOutput, kWalk[k]);
            EXPECT_EQ(Board().output(), kWalk[k]);
            EXPECT_EQ(BoxWord(d, IDC_OUT_BIT0), kWalk[k]);
            EXPECT_EQ(d.m_wInput, kWalk[k]);
            EXPECT_EQ(BoxWord(d, IDC_IN_BIT0), kWalk[k]);
            // The counter already names the next entry: after entry 33 it is 34 % 34 = 0, so step
            // 34 writes entry 0 again.
            EXPECT_EQ(d.m_nAutoRunStep, (k + 1) % 34);
            // One write, then one read.
            const std::vector<board::LoggedRequest> log = Board().log();
            ASSERT_EQ(log.size(), logged + 2);
            EXPECT_EQ(log[logged].code, 0x222051u);
            EXPECT_EQ(log[logged + 1].code, 0x22204Eu);
        }
        // Steps show their words on the boxes alone; the two text fields stay empty.
        for (int id : {IDC_OUTPUT_VALUE, IDC_INPUT_VALUE}) EXPECT_EQ(Text(d, id), "");
    });
}

TEST_F(AutoRunTest, StopKeepsTheLastWordAndAStartResumesAfterIt) {
    RunMain([&](CTestDlg& d) {
        // Collected before the first click and after each of the four. The first caption has a
        // space before its question mark, which the later ones lack.
        std::vector<std::string> captions = {Caption(d)};
        const size_t start = CommandCount();
        afx::testing::Click(d, IDC_AUTORUN);
        captions.push_back(Caption(d));
        EXPECT_EQ(CommandCount(), start) << "starting writes nothing; the first step comes later";
        // Six steps, entries 0 to 5, and entry 5 is 0x0010.
        for (int k = 0; k <= 5; ++k) ASSERT_TRUE(afx::testing::FireTimer(d, TIMER_AUTORUN));
        EXPECT_EQ(Board().output(), 0x0010);

        const size_t stopped = CommandCount();
        afx::testing::Click(d, IDC_AUTORUN);
        captions.push_back(Caption(d));
        EXPECT_FALSE(d.m_bAutoRun);
        EXPECT_EQ(afx::testing::ActiveTimers(d), kManualTimers);
        // Stopping writes nothing by itself. The board keeps the word until the output timer,
        // running again, writes what the boxes show.
        EXPECT_EQ(CommandCount(), stopped);
        EXPECT_EQ(BoxWord(d, IDC_OUT_BIT0), 0x0010);
        ASSERT_TRUE(afx::testing::FireTimer(d, TIMER_OUTPUT));
        // The same word again with all outputs enabled, so handing over to the manual timers does
        // not change the outputs.
        EXPECT_EQ(CommandsFrom(Board(), stopped), std::vector<Command>({{0x0010, 0xFFFF}}));

        afx::testing::Click(d, IDC_AUTORUN);
        captions.push_back(Caption(d));
        ASSERT_TRUE(afx::testing::FireTimer(d, TIMER_AUTORUN));
        // The step counter survives the stop; starting over at entry 0 would have written 0x0000.
        EXPECT_EQ(Board().output(), 0x0020) << "entry 6 follows entry 5";
        afx::testing::Click(d, IDC_AUTORUN);
        captions.push_back(Caption(d));

        EXPECT_EQ(captions,
                  std::vector<std::string>({"Start AutoRun ?", "Stop AutoRun?", "Start AutoRun?",
                                            "Stop AutoRun?", "Start AutoRun?"}));
    });
}

TEST_F(AutoRunTest, WriteDuringAutoRunRunsTheOutputTimerBesideTheSteps) {
    RunMain([&](CTestDlg& d) {
        afx::testing::Click(d, IDC_AUTORUN);
        ASSERT_TRUE(afx::testing::FireTimer(d, TIMER_AUTORUN));
        ASSERT_TRUE(afx::testing::FireTimer(d, TIMER_AUTORUN));
        EXPECT_EQ(Board().output(), 0x0001);
        // A box click is not written while only the step runs, and the next step overwrites it.
        afx::testing::Click(d, IDC_OUT_BIT0 + 8);
        // AutoRun stopped both manual timers, so there is nothing to fire and the clicked box does
        // not reach the board.
        EXPECT_FALSE(afx::testing::FireTimer(d, TIMER_OUTPUT));
        EXPECT_FALSE(afx::testing::FireTimer(d, TIMER_INPUT));
        EXPECT_EQ(Board().output(), 0x0001);
        ASSERT_TRUE(afx::testing::FireTimer(d, TIMER_AUTORUN));
        // The step sets all the boxes from entry 2, which clears the clicked bit 8; merging them
        // would have given 0x0102.
        EXPECT_EQ(BoxWord(d, IDC_OUT_BIT0), 0x0002);

        Enter(d, IDC_OUTPUT_VALUE, "00F0");
        afx::testing::Click(d, IDC_OUTPUT_WRITE);
        EXPECT_EQ(Board().output(), 0x00F0);
        EXPECT_EQ(BoxWord(d, IDC_OUT_BIT0), 0x00F0);
        // Write starts the output timer but not the input timer, and leaves AutoRun going.
        EXPECT_EQ(afx::testing::ActiveTimers(d),
                  (Timers{{TIMER_AUTORUN, 500}, {TIMER_OUTPUT, 50}}));

        afx::testing::Click(d, IDC_OUT_BIT0 + 8);
        // The boxes held 0x00F0 and the click added bit 8, 0x0100: together 0x01F0.
        ASSERT_TRUE(afx::testing::FireTimer(d, TIMER_OUTPUT));
        EXPECT_EQ(Board().output(), 0x01F0);
        ASSERT_TRUE(afx::testing::FireTimer(d, TIMER_AUTORUN));
        // Entry 3, next after the 0x0002 of the last step: a manual write neither advances nor
        // resets the walk.
        EXPECT_EQ(Board().output(), 0x0004);
        EXPECT_EQ(BoxWord(d, IDC_OUT_BIT0), 0x0004);
        // The output timer writes what the boxes show. The step has just set them, so the timer
        // repeats 0x0004 and does not bring back 0x01F0.
        ASSERT_TRUE(afx::testing::FireTimer(d, TIMER_OUTPUT));
        EXPECT_EQ(Board().output(), 0x0004);

        // Read works during AutoRun too.
        afx::testing::Click(d, IDC_INPUT_READ);
        // The board loops its output back, so the input read is the word of the last step.
        EXPECT_EQ(Text(d, IDC_INPUT_VALUE), "0004");

        afx::testing::Click(d, IDC_AUTORUN);
        // The output timer was already running; stopping adds the input timer and removes the
        // step's.
        EXPECT_EQ(afx::testing::ActiveTimers(d), kManualTimers);
    });
}

}  // namespace
}  // namespace testapp_test
