// The main dialog's start, Exit, Esc and close box, system menu and about
// box, run in process as the application object runs them.
#include <QLabel>

#include "TestApp.h"
#include "TestDlg.h"
#include "gui_fixture.h"

namespace testapp_test {
namespace {

// Each test registers its steps with OnDialog and then starts the program through
// theApp.InitInstance, or through a CTestDlg of its own where it needs DoModal's result. The steps
// run inside the modal loop, and no helper presses Exit after them as RunMain does in
// MainDialogRun, so a step must end its dialog itself.
class MainDialogTest : public GuiTest {
  protected:
    // The slot and the board's own ID are independent: Add(1, 9) puts a board with ID 9 in slot 1.
    void Add(int number, uint8_t id = 0) {
        board::BoardConfig config;
        config.id = id;
        rig_.add(number, config);
    }
    board::VirtualBoard& Board(int number) { return rig_.server().board(number); }
    // The cast is unchecked, so pass only the dialog handed to an IDD_MAIN_DIALOG step.
    static CTestDlg& Main(CDialog& d) { return static_cast<CTestDlg&>(d); }
    // A user's output box click written by the next output tick.
    static void SetOutputLine(CDialog& d, int line) {
        afx::testing::Click(d, IDC_OUT_BIT0 + line);
        // The timers are manual, so no output tick comes unless it is fired here. A failed ASSERT
        // leaves this helper only; the calling step goes on.
        ASSERT_TRUE(afx::testing::FireTimer(d, TIMER_OUTPUT));
    }
};

TEST_F(MainDialogTest, StartWithOneBoardLeavesTheKnownState) {
    Add(0, 7);
    // The dialog is gone once InitInstance returns, so its state is copied here from inside the
    // loop. The start values differ from the expected ones (-1 against board 0, 1 against word 0,
    // TRUE against FALSE), so a step that never ran fails the checks.
    struct {
        int board = -1;
        WORD output = 1, input = 1, mask = 1;
        int step = -1;
        BOOL autoRun = TRUE;
        std::map<UINT_PTR, UINT> timers;
        std::vector<std::string> fields;
        bool visible = false;
        size_t connections = 0;
        HICON bigIcon = nullptr, smallIcon = nullptr, dragIcon = nullptr;
    } seen;
    OnDialog({{IDD_MAIN_DIALOG, [&](CDialog& d) {
                   CTestDlg& dlg = Main(d);
                   seen.board = dlg.m_nBoard;
                   seen.output = dlg.m_wOutput;
                   seen.input = dlg.m_wInput;
                   seen.mask = dlg.m_wIntrMask;
                   seen.step = dlg.m_nAutoRunStep;
                   seen.autoRun = dlg.m_bAutoRun;
                   seen.timers = afx::testing::ActiveTimers(d);
                   for (int id : {IDC_OUTPUT_VALUE, IDC_INPUT_VALUE, IDC_INTR_MASK})
                       seen.fields.push_back(Text(d, id));
                   seen.visible = d.IsWindowVisible();
                   seen.connections = rig_.server().connectionCount(0);
                   seen.bigIcon = d.GetIcon(TRUE);
                   seen.smallIcon = d.GetIcon(FALSE);
                   seen.dragIcon = reinterpret_cast<HICON>(d.SendMessage(WM_QUERYDRAGICON));
                   afx::testing::Click(d, IDOK);
               }}});
    // InitInstance runs the whole dialog before it returns. FALSE is the MFC way to end the
    // program without entering the application's own message loop.
    EXPECT_FALSE(theApp.InitInstance());

    EXPECT_EQ(Shown(IDD_CONFIG_DIALOG), 0);
    EXPECT_EQ(seen.board, 0);
    EXPECT_EQ(seen.output, 0);
    EXPECT_EQ(seen.input, 0);
    EXPECT_EQ(seen.mask, 0);
    EXPECT_EQ(seen.step, 0);
    EXPECT_FALSE(seen.autoRun);
    EXPECT_EQ(seen.timers, (std::map<UINT_PTR, UINT>{{TIMER_OUTPUT, 50}, {TIMER_INPUT, 50}}));
    EXPECT_EQ(seen.fields, std::vector<std::string>({"", "", ""}));
    EXPECT_TRUE(seen.visible);
    EXPECT_EQ(seen.connections, 1u);
    const HICON icon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
    // Checked first, since three missing icons would otherwise compare equal to a missing
    // resource.
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(seen.bigIcon, icon);
    EXPECT_EQ(seen.smallIcon, icon);
    EXPECT_EQ(seen.dragIcon, icon);
    EXPECT_TRUE(Messages().empty());

    // Find's probe, Open's reset, then output 0 written by the start.
    const std::vector<Command> commands = receivedCommands(Board(0));
    // Guards the indexes below. Exit has added its own packets by now, so the check is a lower
    // bound and not an exact count.
    ASSERT_GE(commands.size(), 5u);
    EXPECT_EQ(commands[2].enable, 0xFFFF);
    EXPECT_EQ(commands[3], kZeroOutput);
    EXPECT_EQ(commands[4], kZeroOutput);
}

TEST_F(MainDialogTest, EditFieldsTakeAtMostFourCharacters) {
    Add(0);
    std::vector<std::string> typed;
    OnDialog({{IDD_MAIN_DIALOG, [&](CDialog& d) {
                   for (int id : {IDC_OUTPUT_VALUE, IDC_INTR_MASK}) {
                       // The limit cuts at the end: "123456" leaves "1234", the first four
                       // characters.
                       afx::testing::Type(d, id, "123456");
                       typed.push_back(Text(d, id));
                   }
                   // Two characters would fit within a limit of four, so the empty result shows
                   // that this field takes no typing at all.
                   afx::testing::Type(d, IDC_INPUT_VALUE, "12");
                   typed.push_back(Text(d, IDC_INPUT_VALUE));
                   afx::testing::Click(d, IDOK);
               }}});
    theApp.InitInstance();
    EXPECT_EQ(typed, std::vector<std::string>({"1234", "1234", ""}));
}

TEST_F(MainDialogTest, OneBoardOutsideSlotZeroIsOpenedWhereItIs) {
    // Slot 1 and ID 9 differ, so m_nBoard == 1 below shows that the dialog holds the slot and not
    // the ID. No step is registered for the selection dialog; if it opened, the hook would fail
    // the test and cancel it.
    Add(1, 9);
    int board = -1;
    OnDialog({{IDD_MAIN_DIALOG, [&](CDialog& d) {
                   board = Main(d).m_nBoard;
                   EXPECT_EQ(rig_.server().connectionCount(1), 1u);
                   afx::testing::Click(d, IDOK);
               }}});
    theApp.InitInstance();
    EXPECT_EQ(board, 1);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(MainDialogTest, SeveralBoardsOpenTheChosenOne) {
    for (int k = 0; k < 3; ++k) Add(k, static_cast<uint8_t>(k));
    struct Case {
        int click;  // -1: OK without a change
        int board;
    };
    // The first case shows that board 0 is selected beforehand, the second that a click moves the
    // choice. Exit closes the chosen board at the end of a round, so the next round does not count
    // an old connection.
    for (const Case& c : {Case{-1, 0}, Case{2, 2}}) {
        SCOPED_TRACE("click " + std::to_string(c.click));
        std::vector<size_t> connections;
        int board = -1;
        // One InitInstance runs both dialogs in turn: OK in the selection leads to the main
        // dialog, whose step then looks at the connections.
        OnDialog({{IDD_CONFIG_DIALOG,
                   [&](CDialog& d) {
                       if (c.click >= 0) afx::testing::Click(d, IDC_BOARD0 + c.click);
                       afx::testing::Click(d, IDOK);
                   }},
                  {IDD_MAIN_DIALOG, [&](CDialog& d) {
                       board = Main(d).m_nBoard;
                       // The selection closed the others; their server sees it a moment later.
                       for (int k = 0; k < 3; ++k)
                           connections.push_back(
                               ConnectionsSettled(rig_, k, k == c.board ? 1u : 0u));
                       afx::testing::Click(d, IDOK);
                   }}});
        theApp.InitInstance();
        EXPECT_EQ(board, c.board);
        std::vector<size_t> expected(3, 0);
        // With board 2 chosen the expected counts are {0, 0, 1}. A board left open would still
        // count 1 after ConnectionsSettled gives up waiting, and so show up here.
        expected[static_cast<size_t>(c.board)] = 1;
        EXPECT_EQ(connections, expected);
    }
    EXPECT_TRUE(Messages().empty());
}

// Exit, with only the two 50 ms timers or with the AutoRun timer as well.
TEST_F(MainDialogTest, ExitKillsTheTimersWritesZeroAndClosesTheBoard) {
    Add(0);
    for (bool autoRunTimer : {false, true}) {
        SCOPED_TRACE(autoRunTimer ? "with the AutoRun timer" : "two timers");
        size_t before = 0;
        // The dummy entry makes the list non-empty, so finding it empty later proves that the step
        // ran to its end.
        std::map<UINT_PTR, UINT> timersAfter{{99, 99}};
        OnDialog({{IDD_MAIN_DIALOG, [&](CDialog& d) {
                       // Set directly and not through the panel, so the test covers only that Exit
                       // kills this timer too. It does not fire by itself under manual timers.
                       if (autoRunTimer) d.SetTimer(TIMER_AUTORUN, 500, nullptr);
                       // A line at 1 gives Exit's zero write something to change.
                       SetOutputLine(d, 3);
                       EXPECT_EQ(Board(0).output(), 0x0008);
                       // Taken after the tick, so the packets from this index on are those of Exit
                       // alone.
                       before = receivedCommands(Board(0)).size();
                       afx::testing::Click(d, IDOK);
                       timersAfter = afx::testing::ActiveTimers(d);
                   }}});
        theApp.InitInstance();
        EXPECT_TRUE(timersAfter.empty());
        // The order counts as well as the content: the outputs go to zero first, then come the two
        // packets of the close.
        EXPECT_EQ(CommandsFrom(Board(0), before),
                  std::vector<Command>({kZeroOutput, kCloseDisable, kCloseClear}));
        EXPECT_EQ(ConnectionsSettled(rig_, 0, 0), 0u);
    }
}

// Esc, the close box and the system menu's Close end the dialog as Cancel:
// no zero write and no close; the board stays open until the process ends.
TEST_F(MainDialogTest, CancelWaysEndWithoutTheExitSteps) {
    Add(0);
    const std::vector<std::pair<const char*, std::function<void(CDialog&)>>> ways = {
        {"Esc", [](CDialog& d) { afx::testing::PressKey(d, Qt::Key_Escape); }},
        {"close box", [](CDialog& d) { afx::testing::PressCloseBox(d); }},
        {"system menu Close",
         [](CDialog& d) {
             // Alt+Space opens the system menu. The item is then picked by its full text,
             // including the tab and the shortcut, so a changed menu text must be changed here
             // too.
             afx::testing::PressKey(d, Qt::Key_Space, Qt::AltModifier);
             if (!afx::testing::PickSystemMenuItem(d, "닫기(&C)\tAlt+F4")) {
                 ADD_FAILURE() << "no system menu";
                 d.EndDialog(IDCANCEL);  // fail now rather than at the time-out
             }
         }},
    };
    for (const auto& [name, way] : ways) {
        SCOPED_TRACE(name);
        size_t before = 0;
        INT_PTR result = 0;
        OnDialog({{IDD_MAIN_DIALOG, [&](CDialog& d) {
                       SetOutputLine(d, 0);
                       before = receivedCommands(Board(0)).size();
                       way(d);
                   }}});
        // DoModal is called directly because its result tells Cancel from Exit, and InitInstance
        // does not pass that result on.
        CTestDlg dlg;
        // The pointer is to a local of this round. The next round replaces it, and TearDown clears
        // it after the last one.
        theApp.m_pMainWnd = &dlg;
        result = dlg.DoModal();
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_EQ(receivedCommands(Board(0)).size(), before);
        EXPECT_EQ(Board(0).output(), 0x0001);
        EXPECT_EQ(rig_.server().connectionCount(0), 1u);
        // Cancel left the board open, so it is closed here to give the next way a fresh start;
        // TearDown would do this only after the last round.
        QuillmarUsb_CloseAll();
    }
}

TEST_F(MainDialogTest, EnterInAnEditFieldPressesExit) {
    Add(0);
    size_t before = 0;
    OnDialog({{IDD_MAIN_DIALOG, [&](CDialog& d) {
                   before = receivedCommands(Board(0)).size();
                   // The key goes to the edit field, which leaves Enter to the dialog's default
                   // button. The three packets checked below show that the Exit steps really ran
                   // and that the dialog did not merely close with IDOK.
                   afx::testing::ControlWidget(d, IDC_OUTPUT_VALUE)->setFocus();
                   afx::testing::PressKey(d, Qt::Key_Return);
               }}});
    CTestDlg dlg;
    theApp.m_pMainWnd = &dlg;
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(CommandsFrom(Board(0), before),
              std::vector<Command>({kZeroOutput, kCloseDisable, kCloseClear}));
}

TEST_F(MainDialogTest, SystemMenuEndsWithOneSeparatorAndTheAboutItem) {
    Add(0);
    std::vector<std::pair<UINT, std::string>> items;
    std::vector<std::string> byKeyboard, byMouse;
    OnDialog({{IDD_MAIN_DIALOG, [&](CDialog& d) {
                   // FALSE returns the window's own copy of the menu with the program's additions;
                   // TRUE would reset it to the standard menu.
                   CMenu* menu = d.GetSystemMenu(FALSE);
                   ASSERT_NE(menu, nullptr);
                   for (UINT i = 0; i < menu->GetMenuItemCount(); ++i) {
                       CString text;
                       menu->GetMenuString(i, text, MF_BYPOSITION);
                       const bool separator = menu->GetMenuState(i, MF_BYPOSITION) & MF_SEPARATOR;
                       // A separator has no ID or text of its own, so it is recorded as 0 and "-".
                       // The popup lists below show the same separator as an empty string.
                       items.emplace_back(separator ? 0u : menu->GetMenuItemID(static_cast<int>(i)),
                                          separator ? "-" : text.str());
                   }
                   afx::testing::PressKey(d, Qt::Key_Space, Qt::AltModifier);
                   byKeyboard = afx::testing::OpenSystemMenu(d);
                   // The first popup must be gone before the right click, or the second reading
                   // could see the menu opened by the keyboard.
                   EXPECT_TRUE(afx::testing::CloseSystemMenu(d));
                   afx::testing::RightClickBackground(d);
                   byMouse = afx::testing::OpenSystemMenu(d);
                   EXPECT_TRUE(afx::testing::CloseSystemMenu(d));
                   afx::testing::Click(d, IDOK);
               }}});
    theApp.InitInstance();
    const std::vector<std::pair<UINT, std::string>> expected = {
        {SC_CLOSE, "닫기(&C)\tAlt+F4"}, {0, "-"}, {IDM_ABOUTBOX, "QMUsbTest 정보(&A)..."}};
    EXPECT_EQ(items, expected);
    const std::vector<std::string> popup = {"닫기(&C)\tAlt+F4", "", "QMUsbTest 정보(&A)..."};
    EXPECT_EQ(byKeyboard, popup);
    EXPECT_EQ(byMouse, popup);
}

// The about box shows the icon and the two lines and closes each way,
// leaving the board and the main dialog as they were.
TEST_F(MainDialogTest, AboutBoxOpensFromTheSystemMenuAndChangesNothing) {
    Add(0);
    const std::vector<std::pair<const char*, std::function<void(CDialog&)>>> closes = {
        {"확인", [](CDialog& d) { afx::testing::Click(d, IDOK); }},
        {"Esc", [](CDialog& d) { afx::testing::PressKey(d, Qt::Key_Escape); }},
        {"close box", [](CDialog& d) { afx::testing::PressCloseBox(d); }},
    };
    for (const auto& [name, close] : closes) {
        SCOPED_TRACE(name);
        bool iconShown = false;
        std::vector<std::string> lines;
        std::string caption;
        int aboutClosed = 0;
        // The two steps nest: the main dialog's step sends the command, and the about box's step
        // runs inside that call.
        OnDialog({{IDD_ABOUTBOX,
                   [&](CDialog& d) {
                       // A label with a pixmap counts as the icon and one with text as a line;
                       // empty labels are skipped. The lines are compared in the order in which
                       // the labels are found.
                       for (QLabel* label : afx::testing::Widget(d)->findChildren<QLabel*>()) {
                           if (!label->pixmap().isNull()) {
                               iconShown = true;
                           } else if (!label->text().isEmpty()) {
                               lines.push_back(label->text().toStdString());
                           }
                       }
                       CString title;
                       d.GetWindowText(title);
                       caption = title.str();
                       close(d);
                   }},
                  {IDD_MAIN_DIALOG, [&](CDialog& d) {
                       SetOutputLine(d, 5);
                       const size_t before = receivedCommands(Board(0)).size();
                       const WORD output = Main(d).m_wOutput;
                       // SendMessage returns only after the about box's modal loop has ended, so
                       // the count after it proves that this way of closing worked. With manual
                       // timers no tick can add a packet meanwhile.
                       d.SendMessage(WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
                       ++aboutClosed;
                       EXPECT_EQ(receivedCommands(Board(0)).size(), before);
                       EXPECT_EQ(Main(d).m_wOutput, output);
                       EXPECT_TRUE(Checked(d, IDC_OUT_BIT0 + 5));
                       EXPECT_EQ(afx::testing::ActiveTimers(d).size(), 2u);
                       afx::testing::Click(d, IDOK);
                   }}});
        theApp.InitInstance();
        EXPECT_EQ(aboutClosed, 1);
        EXPECT_TRUE(iconShown);
        EXPECT_EQ(caption, "QMUsbTest 정보");
        EXPECT_EQ(lines,
                  std::vector<std::string>({"QMUsbTest 버전 1.0", "Copyright (C) 2024 Quillmar"}));
    }
}

}  // namespace
}  // namespace testapp_test
