// Every way the program ends, each in a child process that runs the real
// start-up (AfxWinMain) against boards served by this process: the message
// shown, the exit status, and what the boards received.
#include <gtest/gtest.h>
#include <unistd.h>

#include <Qt>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "QuillmarUsb.h"
#include "afx/testing.h"
#include "afxwin.h"
#include "board/test_rig.h"
#include "board_packets.h"
#include "resource.h"

namespace qmtest {
namespace {

using Steps = std::map<UINT, std::function<void(CDialog&)>>;

// The child's report, one line each: "box: <caption>|<text>" for a message
// box and "dialog: <id>" for a dialog that came up.
afx::testing::ChildResult RunProgram(const Steps& steps, const char* argv0 = "QMUsbTest") {
    return afx::testing::RunInChild(
        [&] {
            afx::testing::InitGui(argv0);
            afx::testing::ManualTimers timers;
            afx::testing::MessageBoxRecorder recorder(
                afx::testing::MessageBoxRecorder::Mode::AnswerAtOnce,
                [](const afx::testing::RecordedBox& box) {
                    fprintf(stderr, "box: %s|%s\n", box.caption.c_str(), box.text.c_str());
                });
            afx::testing::ModalHook hook([&](CDialog& d) {
                fprintf(stderr, "dialog: %u\n", d.GetTemplateId());
                auto it = steps.find(d.GetTemplateId());
                if (it != steps.end()) it->second(d);
            });
            char* argv[] = {const_cast<char*>(argv0), nullptr};
            exit(AfxWinMain(1, argv));
        },
        std::chrono::seconds(30));
}

void ExpectEndedWithZero(const afx::testing::ChildResult& r) {
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
}

bool Has(const std::string& output, const std::string& line) {
    return output.find(line + "\n") != std::string::npos;
}

// Packets a board gets up to the end of the selection dialog: three counts
// (a probe of two packets each), the selection's open and its CloseAll.
constexpr size_t kThroughSelection = 3 * 2 + 2 + 2;

constexpr const char* kCannotOpen = "box: QMUsbTest|Cannot Open Device!";

void Click(int id, CDialog& d) {
    afx::testing::Click(d, id);
}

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
    const auto r = RunProgram({});
    ExpectEndedWithZero(r);
    EXPECT_TRUE(Has(r.output, kCannotOpen)) << r.output;
    EXPECT_EQ(r.output.find("dialog:"), std::string::npos) << "no dialog comes up";
}

TEST_F(StartExitTest, MessageCaptionFollowsTheProgramFileName) {
    const auto r = RunProgram({}, "/opt/bench/BoardCheck.exe");
    ExpectEndedWithZero(r);
    EXPECT_TRUE(Has(r.output, "box: BoardCheck|Cannot Open Device!")) << r.output;
}

TEST_F(StartExitTest, CancellingTheSelectionEndsWithZeroAndNoMessage) {
    rig_.add(0);
    rig_.add(1);
    const std::vector<std::pair<const char*, std::function<void(CDialog&)>>> ways = {
        {"취소", [](CDialog& d) { afx::testing::Click(d, IDCANCEL); }},
        {"Esc", [](CDialog& d) { afx::testing::PressKey(d, Qt::Key_Escape); }},
        {"close box", [](CDialog& d) { afx::testing::PressCloseBox(d); }},
    };
    for (const auto& [name, way] : ways) {
        SCOPED_TRACE(name);
        const size_t before = Commands(Board(0)).size();
        const auto r = RunProgram({{IDD_CONFIG_DIALOG, way}});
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
    const auto r =
        RunProgram({{IDD_CONFIG_DIALOG, [](CDialog& d) {
                         d.GetDlgItem(IDC_BOARD0)->SendMessage(BM_SETCHECK, BST_UNCHECKED);
                         afx::testing::Click(d, IDOK);
                     }}});
    ExpectEndedWithZero(r);
    EXPECT_TRUE(Has(r.output, kCannotOpen)) << r.output;
    EXPECT_EQ(r.output.find("dialog: 102"), std::string::npos);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(Commands(Board(k)).size(), kThroughSelection);
        EXPECT_FALSE(OpenedAfter(k, kThroughSelection - 2));
    }
}

TEST_F(StartExitTest, ChosenBoardThatDoesNotOpenShowsCannotOpenDevice) {
    rig_.add(0);
    rig_.add(1);
    const std::string socket = rig_.server().socketPath(1);
    const auto r = RunProgram({{IDD_CONFIG_DIALOG, [socket](CDialog& d) {
                                    unlink(socket.c_str());  // board 1 goes away meanwhile
                                    afx::testing::Click(d, IDC_BOARD0 + 1);
                                    afx::testing::Click(d, IDOK);
                                }}});
    ExpectEndedWithZero(r);
    EXPECT_TRUE(Has(r.output, kCannotOpen)) << r.output;
    EXPECT_EQ(r.output.find("dialog: 102"), std::string::npos);
}

// Esc and the close box end the dialog without closing the board; the
// library's unload at process end closes it.
TEST_F(StartExitTest, CancelledMainDialogLeavesTheBoardToTheLibrarysUnload) {
    rig_.add(0);
    const std::vector<std::pair<const char*, std::function<void(CDialog&)>>> ways = {
        {"Esc", [](CDialog& d) { afx::testing::PressKey(d, Qt::Key_Escape); }},
        {"close box", [](CDialog& d) { afx::testing::PressCloseBox(d); }},
    };
    for (const auto& [name, way] : ways) {
        SCOPED_TRACE(name);
        Board(0).clearLog();
        const auto r = RunProgram({{IDD_MAIN_DIALOG, [&way = way](CDialog& d) {
                                        afx::testing::Click(d, IDC_OUT_BIT0 + 2);
                                        afx::testing::FireTimer(d, TIMER_OUTPUT);
                                        way(d);
                                    }}});
        ExpectEndedWithZero(r);
        EXPECT_EQ(r.output, "dialog: 102\n");
        // ... start, the tick's output 0x0004, then the unload's CloseAll.
        const std::vector<Command> commands = Commands(Board(0));
        ASSERT_GE(commands.size(), 3u);
        EXPECT_EQ(commands[commands.size() - 3], (Command{0x0004, 0xFFFF}));
        EXPECT_EQ(commands[commands.size() - 2], (Command{0x0004, 0}));
        EXPECT_EQ(commands.back(), kCloseClear);
    }
}

TEST_F(StartExitTest, ExitEndsTheProgramWithZero) {
    rig_.add(0);
    const auto r = RunProgram({{IDD_MAIN_DIALOG, [](CDialog& d) { Click(IDOK, d); }}});
    ExpectEndedWithZero(r);
    EXPECT_EQ(r.output, "dialog: 102\n");
    const std::vector<Command> commands = Commands(Board(0));
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(std::vector<Command>(commands.end() - 3, commands.end()),
              std::vector<Command>({kZeroOutput, kCloseDisable, kCloseClear}));
}

// The program links the library at load time and imports the eleven
// functions of the board library it calls, and no other.
TEST(Imports, ProgramImportsExactlyTheElevenFunctions) {
    const std::string command = std::string("nm -D --undefined-only '") + QMUSBTEST_PATH + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> imported;
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        std::string s(line);
        const size_t at = s.find("QuillmarUsb_");
        if (at == std::string::npos) continue;
        s = s.substr(at);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        imported.insert(s);
    }
    ASSERT_EQ(pclose(pipe), 0);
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
}  // namespace qmtest
