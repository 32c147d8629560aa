// In-process start of the program's dialogs against virtual boards: manual
// timers, message boxes recorded and answered, and a modal hook that runs
// the test's steps for each dialog by its template.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "QuillmarUsb.h"
#include "afx/testing.h"
#include "afxwin.h"
#include "board/test_rig.h"
#include "board_packets.h"

namespace testapp_test {

class GuiTest : public ::testing::Test {
  protected:
    void TearDown() override {
        hook_.reset();
        // Whatever a test left open; the next test serves boards of its own.
        QuillmarUsb_CloseAll();
        // A main dialog a test ran is gone; later dialogs must not take it as owner.
        if (CWinApp* app = AfxGetApp()) app->m_pMainWnd = nullptr;
    }

    // Runs `steps[id]` inside the modal loop of each dialog with template id.
    void OnDialog(std::map<UINT, std::function<void(CDialog&)>> steps) {
        hook_.reset();  // its destructor clears the seam
        steps_ = std::move(steps);
        hook_ = std::make_unique<afx::testing::ModalHook>([this](CDialog& dlg) {
            ++shown_[dlg.GetTemplateId()];
            auto it = steps_.find(dlg.GetTemplateId());
            if (it != steps_.end()) {
                it->second(dlg);
            } else {
                ADD_FAILURE() << "unexpected dialog " << dlg.GetTemplateId();
                dlg.EndDialog(IDCANCEL);
            }
        });
    }

    int Shown(UINT id) const {
        auto it = shown_.find(id);
        return it == shown_.end() ? 0 : it->second;
    }

    std::vector<std::string> Messages() const {
        std::vector<std::string> texts;
        for (const auto& box : recorder_->boxes()) texts.push_back(box.text);
        return texts;
    }
    std::vector<afx::testing::RecordedBox> Boxes() const { return recorder_->boxes(); }

    // Timers that tick by themselves, for a test of the program running on its own.
    void UseRealTimers() { timers_.reset(); }
    // Message boxes are shown and wait for a click instead of being answered at once.
    void ShowMessageBoxes() {
        recorder_.reset();  // its destructor clears the seam
        recorder_ = std::make_unique<afx::testing::MessageBoxRecorder>(
            afx::testing::MessageBoxRecorder::Mode::Show);
    }

    board::TestRig rig_;
    std::optional<afx::testing::ManualTimers> timers_{std::in_place};
    std::unique_ptr<afx::testing::MessageBoxRecorder> recorder_ =
        std::make_unique<afx::testing::MessageBoxRecorder>();

  private:
    std::map<UINT, std::function<void(CDialog&)>> steps_;
    std::map<UINT, int> shown_;
    std::unique_ptr<afx::testing::ModalHook> hook_;
};

// A server notices a closed connection on its own thread, a moment later.
inline size_t ConnectionsSettled(board::TestRig& rig, int board, size_t expected) {
    afx::testing::WaitFor([&] { return rig.server().connectionCount(board) == expected; },
                          std::chrono::seconds(5));
    return rig.server().connectionCount(board);
}

inline bool Checked(CWnd& dlg, int id) {
    return dlg.GetDlgItem(id)->SendMessage(BM_GETCHECK) != 0;
}

inline std::string Text(CWnd& dlg, int id) {
    CString text;
    dlg.GetDlgItemText(id, text);
    return text.str();
}

}  // namespace testapp_test
