// The interrupt panel and Board Info: IntrEnable, Wait Intr with its worker
// thread and the worker's own message box, and the board ID.
#include <QApplication>
#include <QWidget>
#include <vector>

#include "main_dialog_fixture.h"
#include "win32/testing.h"

namespace testapp_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class IntrPanelTest : public MainDialogRun {
  protected:
    // The `count`th message box, once it has come (a worker's comes late).
    afx::testing::RecordedBox WaitForBox(size_t count) {
        const bool came = afx::testing::WaitFor([&] { return Boxes().size() >= count; },
                                                std::chrono::seconds(10));
        EXPECT_TRUE(came) << "no message box " << count;
        return came ? Boxes()[count - 1] : afx::testing::RecordedBox{};
    }
    // Writes the mask as typed and checks IntrEnable.
    static void Arm(CTestDlg& d, const std::string& mask) {
        Enter(d, IDC_INTR_MASK, mask);
        afx::testing::Click(d, IDC_INTR_MASK_WRITE);
        if (!Checked(d, IDC_INTR_ENABLE)) afx::testing::Click(d, IDC_INTR_ENABLE);
        ASSERT_TRUE(Checked(d, IDC_INTR_ENABLE));
    }
    static std::vector<QWidget*> VisibleBoxes(size_t count) {
        afx::testing::WaitFor([&] { return afx::testing::VisibleBoxes().size() >= count; },
                              std::chrono::seconds(10));
        return afx::testing::VisibleBoxes();
    }
};

TEST_F(IntrPanelTest, WaitIntrWithIntrEnableUncheckedOnlySaysSo) {
    RunMain(
        [&](CTestDlg& d) {
            Board().setInputs(0xFFFF);
            Enter(d, IDC_INTR_MASK, "FFFF");
            afx::testing::Click(d, IDC_INTR_MASK_WRITE);
            const size_t logged = Board().log().size();
            afx::testing::Click(d, IDC_WAIT_INTR);
            // Nothing polls the board: no worker and no wait.
            afx::testing::ProcessEvents(milliseconds(200));
            EXPECT_EQ(Board().log().size(), logged);
            const std::vector<afx::testing::RecordedBox> boxes = Boxes();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, "Don't Set Interrupt Flag!");
            EXPECT_EQ(boxes[0].caption, "QMUsbTest");
            EXPECT_EQ(boxes[0].type, MB_OK);
            EXPECT_TRUE(boxes[0].onGuiThread);
        },
        ManualWiring());
}

TEST_F(IntrPanelTest, MaskZeroNeverFiresAndTheWorkerShowsFFFFAfterThreeSeconds) {
    RunMain(
        [&](CTestDlg& d) {
            Board().setInputs(0xFFFF);
            Arm(d, "");  // the mask of the start, 0
            const Clock::time_point clicked = Clock::now();
            afx::testing::Click(d, IDC_WAIT_INTR);
            EXPECT_TRUE(Boxes().empty()) << "the click returns before the wait ends";
            const afx::testing::RecordedBox box = WaitForBox(1);
            EXPECT_GE(Clock::now() - clicked, milliseconds(2950));
            EXPECT_EQ(box.text, "Interrupt Input : FFFF\r\r\n");
            EXPECT_EQ(box.caption, "QMUsbTest");
            EXPECT_FALSE(box.onGuiThread);
        },
        ManualWiring());
}

// A masked line already at 1 fires at once; the status holds only the lines
// under the mask. IntrEnable is checked by a click or by the space bar.
TEST_F(IntrPanelTest, AMaskedLineAtOneFiresWithTheLinesUnderTheMask) {
    struct Case {
        const char* mask;
        WORD inputs;
        bool spaceBar;
        const char* text;
    };
    for (const Case& c : {Case{"0001", 0x0001, false, "Interrupt Input : 0001\r\r\n"},
                          Case{"ff", 0x0108, true, "Interrupt Input : 0008\r\r\n"},
                          Case{"8", 0xFFFF, false, "Interrupt Input : 0008\r\r\n"}}) {
        SCOPED_TRACE(c.mask);
        const size_t boxes = Boxes().size();
        RunMain(
            [&](CTestDlg& d) {
                Board().setInputs(c.inputs);
                Enter(d, IDC_INTR_MASK, c.mask);
                afx::testing::Click(d, IDC_INTR_MASK_WRITE);
                if (c.spaceBar) {
                    afx::testing::ControlWidget(d, IDC_INTR_ENABLE)->setFocus();
                    afx::testing::PressKey(d, Qt::Key_Space);
                } else {
                    afx::testing::Click(d, IDC_INTR_ENABLE);
                }
                ASSERT_TRUE(Checked(d, IDC_INTR_ENABLE));
                afx::testing::Click(d, IDC_WAIT_INTR);
                EXPECT_EQ(WaitForBox(boxes + 1).text, c.text);
            },
            ManualWiring());
    }
}

TEST_F(IntrPanelTest, UncheckingIntrEnableEndsAPendingWaitWith0000) {
    RunMain(
        [&](CTestDlg& d) {
            Board().setInputs(0x0000);
            Arm(d, "0001");
            afx::testing::Click(d, IDC_WAIT_INTR);
            // The worker's wait is under way once its poll thread reads the board.
            const size_t logged = Board().log().size();
            ASSERT_TRUE(afx::testing::WaitFor([&] { return Board().log().size() > logged; },
                                              std::chrono::seconds(5)));
            afx::testing::Click(d, IDC_INTR_ENABLE);
            EXPECT_FALSE(Checked(d, IDC_INTR_ENABLE));
            EXPECT_EQ(WaitForBox(1).text, "Interrupt Input : 0000\r\r\n");
            // Disarmed: a later Wait Intr only says so.
            afx::testing::Click(d, IDC_WAIT_INTR);
            EXPECT_EQ(WaitForBox(2).text, "Don't Set Interrupt Flag!");
        },
        ManualWiring());
}

// Each click starts a worker of its own, and each shows its own box; both
// stay up together until clicked.
TEST_F(IntrPanelTest, TwoQuickClicksGiveTwoWorkersAndTwoBoxes) {
    ShowMessageBoxes();
    RunMain(
        [&](CTestDlg& d) {
            Board().setInputs(0x0001);
            Arm(d, "0001");
            afx::testing::Click(d, IDC_WAIT_INTR);
            afx::testing::Click(d, IDC_WAIT_INTR);
            std::vector<QWidget*> shown = VisibleBoxes(2);
            ASSERT_EQ(shown.size(), 2u);
            for (QWidget* box : shown) {
                EXPECT_EQ(afx::testing::BoxText(box), "Interrupt Input : 0001\n\n");
                EXPECT_EQ(box->windowTitle().toStdString(), "QMUsbTest");
            }
            EXPECT_EQ(Boxes().size(), 2u);
            for (QWidget* box : shown) afx::testing::ClickOk(box);
            EXPECT_TRUE(afx::testing::WaitFor([] { return afx::testing::VisibleBoxes().empty(); },
                                              std::chrono::seconds(5)));
        },
        ManualWiring());
}

// The worker runs its box itself: the dialog's own timers keep writing the
// outputs and following the inputs meanwhile, and its buttons work.
TEST_F(IntrPanelTest, TimersRunWhileAWorkersBoxIsOpen) {
    UseRealTimers();
    ShowMessageBoxes();
    RunMain(
        [&](CTestDlg& d) {
            Board().setInputs(0x0001);
            Arm(d, "0001");
            afx::testing::Click(d, IDC_WAIT_INTR);
            std::vector<QWidget*> shown = VisibleBoxes(1);
            ASSERT_EQ(shown.size(), 1u);

            const size_t written = CommandCount();
            afx::testing::Click(d, IDC_OUT_BIT0 + 6);
            Board().setInputs(0x0300);
            EXPECT_TRUE(afx::testing::WaitFor(
                [&] { return Board().output() == 0x0040 && BoxWord(d, IDC_IN_BIT0) == 0x0300; },
                std::chrono::seconds(10)));
            EXPECT_TRUE(afx::testing::WaitFor([&] { return CommandCount() >= written + 5; },
                                              std::chrono::seconds(10)))
                << "the output tick runs on";
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the box blocks no window";
            afx::testing::Click(d, IDC_INPUT_READ);
            EXPECT_EQ(Text(d, IDC_INPUT_VALUE), "0300");
            EXPECT_EQ(afx::testing::VisibleBoxes().size(), 1u) << "the worker's box is still up";
            afx::testing::ClickOk(shown[0]);
        },
        ManualWiring());
}

// Board Info pauses 10 ms, then reads the ID and shows it in decimal.
TEST_F(IntrPanelTest, BoardInfoShowsTheIdInDecimalAfterAPause) {
    RunMain([&](CTestDlg& d) {
        for (uint8_t id : {3, 200, 0, 255}) {
            SCOPED_TRACE(static_cast<int>(id));
            Board().setId(id);
            const size_t boxes = Boxes().size();
            const size_t logged = Board().log().size();
            const Clock::time_point clicked = Clock::now();
            win32::testing::SleepRecorder pauses;
            afx::testing::Click(d, IDC_BOARD_INFO);
            EXPECT_EQ(pauses.pauses(), std::vector<DWORD>{10}) << "the program's own pause";
            const std::vector<board::LoggedRequest> log = Board().log();
            ASSERT_EQ(log.size(), logged + 1) << "one status read";
            EXPECT_EQ(log.back().code, 0x22204Eu);
            EXPECT_GE(log.back().time - clicked, milliseconds(10));
            ASSERT_EQ(Boxes().size(), boxes + 1);
            EXPECT_EQ(Boxes().back().text, std::to_string(id));
            EXPECT_TRUE(Boxes().back().onGuiThread);
        }
    });
}

}  // namespace
}  // namespace testapp_test
