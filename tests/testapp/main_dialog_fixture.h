// The main dialog on one board in slot 0, with a test's steps run inside
// its modal loop, and the panel's boxes and fields as a user sees them.
#pragma once

#include <string>

#include "TestApp.h"
#include "TestDlg.h"
#include "gui_fixture.h"

namespace testapp_test {

class MainDialogRun : public GuiTest {
  protected:
    board::VirtualBoard& Board() { return rig_.server().board(0); }

    // Starts the main dialog on board 0 (added with `config` unless it is
    // there already), runs `body` inside it and ends it with Exit.
    void RunMain(const std::function<void(CTestDlg&)>& body,
                 const board::BoardConfig& config = board::BoardConfig()) {
        if (!rig_.server().has(0)) rig_.add(0, config);
        OnDialog({{IDD_MAIN_DIALOG, [&](CDialog& d) {
                       body(static_cast<CTestDlg&>(d));
                       afx::testing::Click(d, IDOK);
                   }}});
        CTestDlg dlg;
        theApp.m_pMainWnd = &dlg;
        EXPECT_EQ(dlg.DoModal(), IDOK);
        theApp.m_pMainWnd = nullptr;
    }

    size_t CommandCount() { return Board().commandPackets().size(); }
    // The output word of the last command packet the board received.
    uint16_t LastOutput() {
        const std::vector<Command> commands = receivedCommands(Board());
        return commands.empty() ? 0xBAD0 : commands.back().output;
    }
};

// The word 16 boxes show: bit n from box firstId + n.
inline WORD BoxWord(CWnd& dlg, int firstId) {
    WORD word = 0;
    for (int n = 0; n < 16; ++n)
        if (Checked(dlg, firstId + n)) word |= static_cast<WORD>(1u << n);
    return word;
}

// Replaces the field's text by `text`, typed as a user types it.
inline void Enter(CWnd& dlg, int id, const std::string& text) {
    dlg.SetDlgItemText(id, "");
    afx::testing::Type(dlg, id, text);
}

inline board::BoardConfig ManualWiring(uint8_t id = 0) {
    board::BoardConfig config;
    config.id = id;
    config.wiring = board::Wiring::Manual;
    return config;
}

}  // namespace testapp_test
