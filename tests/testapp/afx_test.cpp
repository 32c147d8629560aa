// The class library stand-in on its own: message map order, dialog units,
// the font's fallback, control behaviour and worker-thread message boxes.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <thread>

#include "afx/resources.h"
#include "afx/testing.h"
#include "afxwin.h"

namespace {

constexpr UINT kTemplate = 500;
constexpr int kButton = 10, kEdit = 20, kRadioA = 30, kRadioB = 31, kPlainBox = 40;
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;

// Positions and sizes are in dialog units. The placement test repeats the 200 by 100 and the first
// button's 10, 10, 50, 14, so change them together. WS_GROUP on radio A and again on the plain box
// bounds the radio group to A and B.
const afx::DialogTemplate kDialog = {
    kTemplate,
    false,
    DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU,
    0,
    0,
    0,
    200,
    100,
    "afx test",
    "굴림",
    9,
    0,
    0,
    0,
    {
        {"Button", kChild | BS_PUSHBUTTON | WS_TABSTOP, 0, 10, 10, 50, 14, kButton, "Button", 0},
        {"Edit", kChild | WS_BORDER | WS_TABSTOP, 0, 70, 10, 40, 13, kEdit, "", 0},
        {"Button", kChild | BS_AUTORADIOBUTTON | WS_GROUP, 0, 10, 30, 50, 12, kRadioA, "A", 0},
        {"Button", kChild | BS_AUTORADIOBUTTON, 0, 10, 45, 50, 12, kRadioB, "B", 0},
        {"Button", kChild | BS_CHECKBOX | WS_GROUP, 0, 70, 30, 8, 12, kPlainBox, "", 0},
        {"Button", kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 140, 80, 50, 14, IDOK, "OK", 0},
    },
};

}  // namespace

// The library declares this function and the test program defines it, so it has to stand outside
// the unnamed namespace to be linked.
const afx::ResourceSet& afx::ModuleResources() {
    // Static, because callers get a reference that must outlive the call.
    static const ResourceSet set = {0x0412, {&kDialog}, {}, {}};
    return set;
}

namespace {

// Records which handlers ran, for the tests to compare with what they expect. The members are
// public so that the hooks, which run while the dialog is up, can read them too.
class BaseDlg : public CDialog {
  public:
    BaseDlg() : CDialog(kTemplate) {}
    std::vector<std::string> calls;
    int ticks = 0;

  protected:
    afx_msg void OnButton() { calls.push_back("base button"); }
    afx_msg void OnTimer(UINT_PTR) { ++ticks; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(BaseDlg, CDialog)
ON_BN_CLICKED(kButton, OnButton)
ON_WM_TIMER()
END_MESSAGE_MAP()

class DerivedDlg : public BaseDlg {
  protected:
    afx_msg void OnDerivedButton() { calls.push_back("derived button"); }
    // OK has no entry in either message map; this override is reached as a virtual function. The
    // call to the base is what closes the dialog with IDOK.
    void OnOK() override {
        calls.push_back("derived OnOK");
        BaseDlg::OnOK();
    }
    DECLARE_MESSAGE_MAP()
};

// The same button as in the base's map. The search starts here, so OnDerivedButton runs and
// OnButton does not; the timer message has no entry here and goes on to BaseDlg's map.
BEGIN_MESSAGE_MAP(DerivedDlg, BaseDlg)
ON_BN_CLICKED(kButton, OnDerivedButton)
END_MESSAGE_MAP()

TEST(MessageMaps, DerivedEntriesComeFirstThenTheBases) {
    afx::testing::ManualTimers timers;
    DerivedDlg dlg;
    afx::testing::ModalHook hook([](CDialog& d) {
        afx::testing::Click(d, kButton);
        d.SetTimer(7, 100, nullptr);
        EXPECT_TRUE(afx::testing::FireTimer(d, 7));
        // No timer 8 was set, so nothing fires and the tick count stays at the one from timer 7.
        EXPECT_FALSE(afx::testing::FireTimer(d, 8));
        afx::testing::Click(d, IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.calls, std::vector<std::string>({"derived button", "derived OnOK"}));
    EXPECT_EQ(dlg.ticks, 1);
}

TEST(Dialogs, ControlsArePlacedInTheFontsDialogUnits) {
    BaseDlg dlg;
    QRect button, dialog;
    QString family;
    int baseX = 0, baseY = 0;
    afx::testing::ModalHook hook([&](CDialog& d) {
        QWidget* window = afx::testing::Widget(d);
        const QFontMetrics metrics(window->font());
        // The mean letter width, rounded: 52 letters divided by 26 is twice the mean, then half of
        // that rounded up. A total of 390 gives 15, then (15 + 1) / 2 = 8 for a mean of 7.5.
        baseX = (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") /
                     26 +
                 1) /
                2;
        baseY = metrics.height();
        button = afx::testing::ControlWidget(d, kButton)->geometry();
        dialog = window->rect();
        family = QFontInfo(window->font()).family();
        d.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    ASSERT_GT(baseX, 0);
    // Scales and rounds to the nearest pixel: 10 units with a base of 7 and a divisor of 4 give
    // (70 + 2) / 4 = 18, for 17.5 exactly.
    auto px = [](int du, int base, int div) { return (du * base + div / 2) / div; };
    // A horizontal unit is a quarter of baseX, a vertical one an eighth of baseY. Width and height
    // are scaled by themselves, not taken from a scaled right or bottom edge.
    EXPECT_EQ(button,
              QRect(px(10, baseX, 4), px(10, baseY, 8), px(50, baseX, 4), px(14, baseY, 8)));
    EXPECT_EQ(dialog.size(), QSize(px(200, baseX, 4), px(100, baseY, 8)));
    // 굴림 is not installed: the Korean face of fonts-nanum stands in.
    EXPECT_TRUE(family.contains("Nanum")) << family.toStdString();
}

TEST(Dialogs, PlainCheckBoxKeepsItsStateAndAutoRadiosStayExclusive) {
    BaseDlg dlg;
    std::vector<bool> states;
    afx::testing::ModalHook hook([&](CDialog& d) {
        auto checked = [&](int id) { return d.GetDlgItem(id)->SendMessage(BM_GETCHECK) != 0; };
        // BS_CHECKBOX, unlike BS_AUTOCHECKBOX, leaves setting the check to the program. No handler
        // does so here, and the box stays unchecked.
        afx::testing::Click(d, kPlainBox);
        states.push_back(checked(kPlainBox));
        afx::testing::Click(d, kRadioA);
        afx::testing::Click(d, kRadioB);
        // A second click on the checked radio button must not clear it.
        afx::testing::Click(d, kRadioB);
        states.push_back(checked(kRadioA));
        states.push_back(checked(kRadioB));
        d.EndDialog(IDCANCEL);
    });
    dlg.DoModal();
    EXPECT_EQ(states, std::vector<bool>({false, false, true}));
}

// A worker's box goes through the GUI thread: the dialog's timers and
// buttons keep working while it is up, and only the worker waits for OK.
TEST(MessageBoxes, WorkerBoxLeavesTheGuiRunningAndBlocksOnlyTheWorker) {
    afx::testing::MessageBoxRecorder recorder(afx::testing::MessageBoxRecorder::Mode::Show);
    BaseDlg dlg;
    // Written by the worker and read by the GUI thread, hence atomic.
    std::atomic<bool> returned{false};
    std::thread worker;
    int ticksWhileUp = 0;
    // Each starts at the value that fails the checks at the end, so a hook that stops early cannot
    // pass.
    bool ownerless = false, modal = true, clickedWhileUp = false;
    afx::testing::ModalHook hook([&](CDialog& d) {
        // No ManualTimers in this test: the ticks come from the running event loop, which is what
        // is being checked.
        d.SetTimer(1, 10, nullptr);
        worker = std::thread([&] {
            AfxMessageBox("from the worker", MB_OK);
            returned = true;
        });
        ASSERT_TRUE(afx::testing::WaitFor([] { return !afx::testing::VisibleBoxes().empty(); },
                                          std::chrono::seconds(5)));
        QWidget* box = afx::testing::VisibleBoxes().front();
        ownerless = box->parentWidget() == nullptr;
        modal = box->isModal();
        // Only ticks from here on count, since some may have come before the box was up.
        const int before = dlg.ticks;
        afx::testing::ProcessEvents(std::chrono::milliseconds(200));
        ticksWhileUp = dlg.ticks - before;
        afx::testing::Click(d, kButton);
        clickedWhileUp = !dlg.calls.empty();
        // The GUI has handled timers and a click by now, yet the worker is still inside its
        // AfxMessageBox call.
        EXPECT_FALSE(returned);
        afx::testing::ClickOk(box);
        EXPECT_TRUE(
            afx::testing::WaitFor([&] { return returned.load(); }, std::chrono::seconds(5)));
        d.EndDialog(IDOK);
    });
    dlg.DoModal();
    // Destroying a std::thread that was not joined ends the program, and the join also makes the
    // worker finished before the records are read.
    worker.join();
    EXPECT_GT(ticksWhileUp, 0);
    EXPECT_TRUE(ownerless);
    EXPECT_FALSE(modal);
    EXPECT_TRUE(clickedWhileUp);
    ASSERT_EQ(recorder.boxes().size(), 1u);
    EXPECT_EQ(recorder.boxes()[0].caption, "afx_tests");
    EXPECT_EQ(recorder.boxes()[0].text, "from the worker");
    // The record tells which thread asked for the box, not which one showed it.
    EXPECT_FALSE(recorder.boxes()[0].onGuiThread);
}

TEST(MessageBoxes, GuiBoxIsModalToTheRunningDialog) {
    afx::testing::MessageBoxRecorder recorder(afx::testing::MessageBoxRecorder::Mode::Show);
    BaseDlg dlg;
    QWidget* owner = nullptr;
    QWidget* window = nullptr;
    afx::testing::ModalHook hook([&](CDialog& d) {
        window = afx::testing::Widget(d);
        // Queued before the call below, which does not return until its box is answered. The click
        // therefore has to come from an event handled while that call waits.
        QTimer::singleShot(0, [&] {
            // The queued function may run before the box is visible.
            ASSERT_TRUE(afx::testing::WaitFor([] { return !afx::testing::VisibleBoxes().empty(); },
                                              std::chrono::seconds(5)));
            QWidget* box = afx::testing::VisibleBoxes().front();
            owner = box->parentWidget();
            afx::testing::ClickOk(box);
        });
        EXPECT_EQ(AfxMessageBox("on the GUI thread"), IDOK);
        d.EndDialog(IDOK);
    });
    dlg.DoModal();
    // Only the addresses are compared; neither widget is used once the dialog has ended.
    EXPECT_EQ(owner, window);
    ASSERT_EQ(recorder.boxes().size(), 1u);
    EXPECT_TRUE(recorder.boxes()[0].onGuiThread);
}

}  // namespace

// InitGoogleTest goes first because it reads the command line, and with it the flag tested next.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (the build does, to register them) needs no GUI.
    if (!testing::GTEST_FLAG(list_tests)) afx::testing::InitGui("/usr/local/bin/afx_tests.bin");
    return RUN_ALL_TESTS();
}
