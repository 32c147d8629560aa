// The board selection dialog: probing, IDs, closing every slot, the choice.
#include <algorithm>

#include "ConfigDlg.h"
#include "gui_fixture.h"

namespace testapp_test {
namespace {

// Runs the selection dialog against virtual boards. The tests add boards, let Run open the dialog
// and note its state, then check the dialog's members once it has closed.
class ConfigDialogTest : public GuiTest {
  protected:
    // The state on opening, noted before the test's own action, so clicks made by that action do
    // not show here.
    struct Seen {
        std::vector<bool> enabled;
        std::vector<bool> checked;
        std::vector<std::string> ids;
        std::vector<size_t> connections;  // per added board, while the dialog shows
    };

    // Runs the dialog; `act` ends it. Returns what it showed.
    Seen Run(CConfigDlg& dlg, const std::vector<int>& boards,
             const std::function<void(CDialog&)>& act) {
        Seen seen;
        OnDialog({{IDD_CONFIG_DIALOG, [&](CDialog& d) {
                       // All eight slots are noted, also those without a board, so the index in
                       // each list is the slot number.
                       for (int k = 0; k < 8; ++k) {
                           seen.enabled.push_back(d.GetDlgItem(IDC_BOARD0 + k)->IsWindowEnabled());
                           seen.checked.push_back(Checked(d, IDC_BOARD0 + k));
                           seen.ids.push_back(Text(d, IDC_BOARD_ID0 + k));
                       }
                       // Counted while the dialog is still up: zero means the boards were released
                       // before the choice, not by closing the dialog.
                       for (int b : boards)
                           seen.connections.push_back(ConnectionsSettled(rig_, b, 0));
                       // Last, because it ends the dialog and its controls must not be read after
                       // that.
                       act(d);
                   }}});
        // The action has to end the dialog with OK; a cancel would fail here.
        EXPECT_EQ(dlg.DoModal(), IDOK);
        return seen;
    }

    void Add(int number, uint8_t id) {
        board::BoardConfig config;
        config.id = id;
        rig_.add(number, config);
    }
};

void ClickOk(CDialog& d) {
    afx::testing::Click(d, IDOK);
}

TEST_F(ConfigDialogTest, ThreeBoardsOfferTheirSlotsWithTheirIdsAndAllEndClosed) {
    // IDs 0 and 255 are the ends of the uint8_t range: 0 must appear as a number, not as an empty
    // slot.
    Add(0, 0);
    Add(1, 255);
    Add(2, 3);
    CConfigDlg dlg;
    const Seen seen = Run(dlg, {0, 1, 2}, ClickOk);

    EXPECT_EQ(seen.enabled,
              std::vector<bool>({true, true, true, false, false, false, false, false}));
    EXPECT_EQ(seen.ids,
              std::vector<std::string>({"ID : 0", "ID : 255", "ID : 3", "", "", "", "", ""}));
    EXPECT_EQ(seen.checked,
              std::vector<bool>({true, false, false, false, false, false, false, false}));
    EXPECT_EQ(seen.connections, std::vector<size_t>({0, 0, 0}));
    EXPECT_EQ(dlg.m_nCount, 3);
    EXPECT_EQ(dlg.m_nSelected, 0);
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ConfigDialogTest, ProbesInSlotOrderWithAllOpenTogetherBeforeClosingEverySlot) {
    for (int k = 0; k < 8; ++k) Add(k, static_cast<uint8_t>(10 + k));
    // Empties the logs so that the indices used below count from the dialog's first request.
    for (int k = 0; k < 8; ++k) rig_.server().board(k).clearLog();
    CConfigDlg dlg;
    const Seen seen = Run(dlg, {0, 1, 2, 3, 4, 5, 6, 7}, ClickOk);
    EXPECT_EQ(seen.enabled, std::vector<bool>(8, true));

    // Each board: Find's probe (disable, clear), the dialog's open (enable,
    // clear), then CloseAll (disable, clear).
    std::vector<std::chrono::steady_clock::time_point> opened, closed;
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE("board " + std::to_string(k));
        board::VirtualBoard& b = rig_.server().board(k);
        const std::vector<Command> commands = receivedCommands(b);
        // Three pairs of commands: 0 and 1 from the probe, 2 and 3 from the open, 4 and 5 from the
        // close.
        ASSERT_EQ(commands.size(), 6u);
        EXPECT_EQ(commands[2].enable, 0xFFFF);
        EXPECT_EQ(commands[4], kCloseDisable);
        EXPECT_EQ(commands[5], kCloseClear);
        // The times of the write requests, in the order of the commands, so index 2 is the open's
        // first write and index 4 the close's.
        std::vector<std::chrono::steady_clock::time_point> writes;
        for (const auto& r : b.log())
            if (r.code == 0x222051) writes.push_back(r.time);
        opened.push_back(writes[2]);
        closed.push_back(writes[4]);
        EXPECT_EQ(b.outputEnable(), 0);
    }
    EXPECT_TRUE(std::is_sorted(opened.begin(), opened.end()));
    // The last open comes before the first close, so at some moment all eight were open. Opening
    // and closing one board after another would put board 0's close before board 1's open.
    EXPECT_LT(*std::max_element(opened.begin(), opened.end()),
              *std::min_element(closed.begin(), closed.end()));
}

TEST_F(ConfigDialogTest, OkReturnsTheCheckedSlot) {
    struct Case {
        int click;  // -1: no change
        int expected;
    };
    // Slot 0 is preselected, so the case without a click gives 0; the others must move the choice
    // away from it.
    for (const Case& c : {Case{-1, 0}, Case{2, 2}, Case{1, 1}}) {
        SCOPED_TRACE("click " + std::to_string(c.click));
        board::TestRig rig;  // boards of this case only
        for (int k = 0; k < 3; ++k) rig.add(k);
        CConfigDlg dlg;
        OnDialog({{IDD_CONFIG_DIALOG, [&](CDialog& d) {
                       if (c.click >= 0) afx::testing::Click(d, IDC_BOARD0 + c.click);
                       if (c.click >= 0) {
                           EXPECT_FALSE(Checked(d, IDC_BOARD0)) << "radio buttons are one group";
                       }
                       ClickOk(d);
                   }}});
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_EQ(dlg.m_nSelected, c.expected);
        // The chosen board is closed as well: the dialog hands back a slot number, not an open
        // board.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(ConnectionsSettled(rig, k, 0), 0u);
    }
}

// Boards at devices 0 and 2: both are offered (slot 1 is not), and board 2
// can be chosen.
TEST_F(ConfigDialogTest, BoardsWithAGapAreOfferedByTheirSlots) {
    Add(0, 5);
    Add(2, 6);
    CConfigDlg dlg;
    const Seen seen = Run(dlg, {0, 2}, [](CDialog& d) {
        afx::testing::Click(d, IDC_BOARD0 + 1);  // disabled: no effect
        afx::testing::Click(d, IDC_BOARD0 + 2);
        ClickOk(d);
    });
    EXPECT_EQ(seen.enabled,
              std::vector<bool>({true, false, true, false, false, false, false, false}));
    EXPECT_EQ(seen.ids, std::vector<std::string>({"ID : 5", "", "ID : 6", "", "", "", "", ""}));
    // The slot number, not the position among the boards offered, which would be 1.
    EXPECT_EQ(dlg.m_nSelected, 2);
}

TEST_F(ConfigDialogTest, TheFirstSlotHoldingABoardIsPreselected) {
    Add(1, 1);
    Add(3, 3);
    CConfigDlg dlg;
    const Seen seen = Run(dlg, {1, 3}, ClickOk);
    // Slot 0 has no board, so the check goes to slot 1, and OK returns it without a click.
    EXPECT_EQ(seen.checked,
              std::vector<bool>({false, true, false, false, false, false, false, false}));
    EXPECT_EQ(seen.enabled,
              std::vector<bool>({false, true, false, true, false, false, false, false}));
    EXPECT_EQ(dlg.m_nSelected, 1);
}

TEST_F(ConfigDialogTest, NoCheckedButtonGivesNoBoard) {
    Add(0, 0);
    Add(1, 1);
    CConfigDlg dlg;
    Run(dlg, {0, 1}, [](CDialog& d) {
        // Cleared by message, since a click on a radio button can only check it.
        d.GetDlgItem(IDC_BOARD0)->SendMessage(BM_SETCHECK, BST_UNCHECKED);
        ClickOk(d);
    });
    EXPECT_EQ(dlg.m_nRadio, -1);
    // No slot has this number, as they run from 0 to 7, so it cannot be taken for a choice.
    EXPECT_EQ(dlg.m_nSelected, 255);
}

}  // namespace
}  // namespace testapp_test
