// Every way the program ends, each in a child process that runs the real
// start-up (AfxWinMain) against boards served by this process: the message
// shown, the exit status, and what the boards received. The child is this
// test binary run again with --program and a scenario name, so it starts
// fresh, without this process's threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <Qt>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "QuillmarUsb.h"
#include "afx/testing.h"
#include "afxwin.h"
#include "board/test_rig.h"
#include "board_packets.h"
#include "child_process.h"
#include "imported_symbols.h"
#include "resource.h"

namespace testapp_test {
namespace {

using Steps = std::map<UINT, std::function<void(CDialog&)>>;
using Action = std::function<void(CDialog&)>;

// The ways a user ends a dialog without its OK button.
const std::map<std::string, Action>& CancelWays() {
    static const std::map<std::string, Action> ways = {
        {"cancel", [](CDialog& d) { afx::testing::Click(d, IDCANCEL); }},
        {"esc", [](CDialog& d) { afx::testing::PressKey(d, Qt::Key_Escape); }},
        {"closebox", [](CDialog& d) { afx::testing::PressCloseBox(d); }},
    };
    return ways;
}

// What the child does in each dialog, by scenario; `arg` is the scenario's
// argument on the command line.
struct Scenario {
    std::function<Steps(const std::string& arg)> steps;
    bool showWorkerBoxes = false;  // worker boxes go to the screen, not answered at once
};

const std::map<std::string, Scenario>& Scenarios() {
    static const std::map<std::string, Scenario> scenarios = {
        {"none", {[](const std::string&) { return Steps{}; }}},
        {"cancel-selection", {[](const std::string& way) {
             return Steps{{IDD_CONFIG_DIALOG, CancelWays().at(way)}};
         }}},
        {"select-nothing", {[](const std::string&) {
             return Steps{{IDD_CONFIG_DIALOG, [](CDialog& d) {
                               d.GetDlgItem(IDC_BOARD0)->SendMessage(BM_SETCHECK, BST_UNCHECKED);
                               afx::testing::Click(d, IDOK);
                           }}};
         }}},
        {"select-vanished-board", {[](const std::string& socket) {
             return Steps{{IDD_CONFIG_DIALOG, [socket](CDialog& d) {
                               unlink(socket.c_str());  // board 1 goes away meanwhile
                               afx::testing::Click(d, IDC_BOARD0 + 1);
                               afx::testing::Click(d, IDOK);
                           }}};
         }}},
        {"cancel-main", {[](const std::string& way) {
             return Steps{{IDD_MAIN_DIALOG, [way](CDialog& d) {
                               afx::testing::Click(d, IDC_OUT_BIT0 + 2);
                               afx::testing::FireTimer(d, TIMER_OUTPUT);
                               CancelWays().at(way)(d);
                           }}};
         }}},
        {"exit", {[](const std::string&) {
             return Steps{{IDD_MAIN_DIALOG, [](CDialog& d) { afx::testing::Click(d, IDOK); }}};
         }}},
        // Exit with a Wait Intr pending: Exit's close ends the wait, and its
        // worker comes to show a box while the program is ending.
        {"exit-during-wait",
         {[](const std::string&) {
              return Steps{{IDD_MAIN_DIALOG, [](CDialog& d) {
                                afx::testing::Click(d, IDC_INTR_ENABLE);
                                afx::testing::Click(d, IDC_WAIT_INTR);
                                afx::testing::Click(d, IDOK);
                            }}};
          },
          true}},
    };
    return scenarios;
}

// The child: runs the program's start-up with the scenario's steps and
// reports on stdout, one line each: "box: <caption>|<text>" for a message
// box and "dialog: <id>" for a dialog that came up.
[[noreturn]] void RunScenario(const std::string& name, const std::string& arg, char* argv0) {
    const auto it = Scenarios().find(name);
    if (it == Scenarios().end()) {
        fprintf(stderr, "no scenario %s\n", name.c_str());
        _exit(98);
    }
    const Steps steps = it->second.steps(arg);
    afx::testing::ManualTimers timers;
    afx::testing::MessageBoxRecorder recorder(
        it->second.showWorkerBoxes ? afx::testing::MessageBoxRecorder::Mode::Show
                                   : afx::testing::MessageBoxRecorder::Mode::AnswerAtOnce,
        [](const afx::testing::RecordedBox& box) {
            printf("box: %s|%s\n", box.caption.c_str(), box.text.c_str());
            fflush(stdout);
        });
    afx::testing::ModalHook hook([&](CDialog& d) {
        printf("dialog: %u\n", d.GetTemplateId());
        fflush(stdout);
        auto step = steps.find(d.GetTemplateId());
        if (step != steps.end()) step->second(d);
    });
    char* argv[] = {argv0, nullptr};
    exit(AfxWinMain(1, argv));
}

// How a run of the program ended, and what it wrote.
struct ProgramRun {
    int status;  // exit status; 128 + n after signal n; -1: killed after 60 s
    std::string output;
    std::string errors;
};

// Runs the program in a child as `argv0` names it.
ProgramRun RunProgram(const std::string& scenario, const std::string& arg = "",
                      const std::string& argv0 = "QMUsbTest") {
    support_test::ChildProcess child({support_test::selfPath(), "--program", scenario, arg, argv0});
    const int status = child.wait(std::chrono::seconds(60));
    return {status, child.output(), child.errors()};
}

void ExpectEndedWithZero(const ProgramRun& r) {
    EXPECT_EQ(r.status, 0) << "(128 + n: signal n, -1: still running)\n" << r.errors;
}

bool Has(const std::string& output, const std::string& line) {
    return output.find(line + "\n") != std::string::npos;
}

// Packets a board gets up to the end of the selection dialog: three counts
// (a probe of two packets each), the selection's open and its CloseAll.
constexpr size_t kThroughSelection = 3 * 2 + 2 + 2;

constexpr const char* kCannotOpen = "box: QMUsbTest|Cannot Open Device!";

class StartExitTest : public ::testing::Test {
  protected:
    board::TestRig rig_;
    board::VirtualBoard& Board(int n) { return rig_.server().board(n); }
    // Whether any Open reached the board after `from`: Open enables the outputs.
    bool OpenedAfter(int n, size_t from) {
        for (const Command& c : CommandsFrom(Board(n), from))
            if (c.enable == 0xFFFF) return true;
        return false;
    }
};

TEST_F(StartExitTest, NoBoardShowsCannotOpenDeviceAndEndsWithZero) {
    const auto r = RunProgram("none");
    ExpectEndedWithZero(r);
    EXPECT_TRUE(Has(r.output, kCannotOpen)) << r.output;
    EXPECT_EQ(r.output.find("dialog:"), std::string::npos) << "no dialog comes up";
}

TEST_F(StartExitTest, MessageCaptionFollowsTheProgramFileName) {
    const auto r = RunProgram("none", "", "/opt/bench/BoardCheck.exe");
    ExpectEndedWithZero(r);
    EXPECT_TRUE(Has(r.output, "box: BoardCheck|Cannot Open Device!")) << r.output;
}

TEST_F(StartExitTest, CancellingTheSelectionEndsWithZeroAndNoMessage) {
    rig_.add(0);
    rig_.add(1);
    for (const char* way : {"cancel", "esc", "closebox"}) {
        SCOPED_TRACE(way);
        const size_t before = receivedCommands(Board(0)).size();
        const auto r = RunProgram("cancel-selection", way);
        ExpectEndedWithZero(r);
        EXPECT_EQ(r.output, "dialog: 134\n");
        // Two counts by the main dialog and one by the selection (a probe of
        // two packets each), the selection's open and its CloseAll; nothing
        // opened afterwards.
        EXPECT_EQ(CommandsFrom(Board(0), before).size(), kThroughSelection);
        EXPECT_FALSE(OpenedAfter(0, before + kThroughSelection - 2));
        EXPECT_EQ(Board(0).outputEnable(), 0);
    }
}

TEST_F(StartExitTest, SelectionOfNoBoardShowsCannotOpenDeviceWithoutAnOpen) {
    rig_.add(0);
    rig_.add(1);
    const auto r = RunProgram("select-nothing");
    ExpectEndedWithZero(r);
    EXPECT_TRUE(Has(r.output, kCannotOpen)) << r.output;
    EXPECT_EQ(r.output.find("dialog: 102"), std::string::npos);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(receivedCommands(Board(k)).size(), kThroughSelection);
        EXPECT_FALSE(OpenedAfter(k, kThroughSelection - 2));
    }
}

TEST_F(StartExitTest, ChosenBoardThatDoesNotOpenShowsCannotOpenDevice) {
    rig_.add(0);
    rig_.add(1);
    const auto r = RunProgram("select-vanished-board", rig_.server().socketPath(1));
    ExpectEndedWithZero(r);
    EXPECT_TRUE(Has(r.output, kCannotOpen)) << r.output;
    EXPECT_EQ(r.output.find("dialog: 102"), std::string::npos);
}

// Esc and the close box end the dialog without closing the board; the
// library's unload at process end closes it.
TEST_F(StartExitTest, CancelledMainDialogLeavesTheBoardToTheLibrarysUnload) {
    rig_.add(0);
    for (const char* way : {"esc", "closebox"}) {
        SCOPED_TRACE(way);
        Board(0).clearLog();
        const auto r = RunProgram("cancel-main", way);
        ExpectEndedWithZero(r);
        EXPECT_EQ(r.output, "dialog: 102\n");
        // ... start, the tick's output 0x0004, then the unload's CloseAll.
        const std::vector<Command> commands = receivedCommands(Board(0));
        ASSERT_GE(commands.size(), 3u);
        EXPECT_EQ(commands[commands.size() - 3], (Command{0x0004, 0xFFFF}));
        EXPECT_EQ(commands[commands.size() - 2], (Command{0x0004, 0}));
        EXPECT_EQ(commands.back(), kCloseClear);
    }
}

TEST_F(StartExitTest, ExitEndsTheProgramWithZero) {
    rig_.add(0);
    const auto r = RunProgram("exit");
    ExpectEndedWithZero(r);
    EXPECT_EQ(r.output, "dialog: 102\n");
    const std::vector<Command> commands = receivedCommands(Board(0));
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(std::vector<Command>(commands.end() - 3, commands.end()),
              std::vector<Command>({kZeroOutput, kCloseDisable, kCloseClear}));
}

// Exit's close ends a pending wait at once, so its worker shows its box
// while the GUI is going away; the program still ends cleanly. Run a few
// times, since the worker and the ending GUI race.
TEST_F(StartExitTest, ExitDuringAWaitEndsWithZero) {
    rig_.add(0);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Board(0).clearLog();
        const auto r = RunProgram("exit-during-wait");
        ExpectEndedWithZero(r);
        EXPECT_EQ(r.output.rfind("dialog: 102\n", 0), 0u) << r.output;
        EXPECT_EQ(r.errors.find("ERROR"), std::string::npos) << r.errors;
        const std::vector<Command> commands = receivedCommands(Board(0));
        ASSERT_GE(commands.size(), 3u);
        EXPECT_EQ(std::vector<Command>(commands.end() - 3, commands.end()),
                  std::vector<Command>({kZeroOutput, kCloseDisable, kCloseClear}));
    }
}

// The program links the library at load time and imports the eleven
// functions of the board library it calls, and no other.
TEST(Imports, ProgramImportsExactlyTheElevenFunctions) {
    bool listed = false;
    const std::set<std::string> imported =
        support_test::importedSymbols(QMUSBTEST_PATH, "QuillmarUsb_", &listed);
    ASSERT_TRUE(listed);
    const std::set<std::string> expected = {
        "QuillmarUsb_Find",          "QuillmarUsb_Open",
        "QuillmarUsb_Close",         "QuillmarUsb_CloseAll",
        "QuillmarUsb_ReadInfo",      "QuillmarUsb_ReadInput",
        "QuillmarUsb_WriteOutput",   "QuillmarUsb_WriteIntrEnable",
        "QuillmarUsb_WriteIntrMask", "QuillmarUsb_ClearIntrStatus",
        "QuillmarUsb_WaitForIntr"};
    EXPECT_EQ(imported, expected);
}

}  // namespace
}  // namespace testapp_test

// As a child (--program SCENARIO ARG ARGV0) this binary is the program.
int main(int argc, char** argv) {
    if (argc == 5 && strcmp(argv[1], "--program") == 0)
        testapp_test::RunScenario(argv[2], argv[3], argv[4]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
