// CDialog: a dialog built from a template of the program's resources.
#pragma once

#include "afx/wnd.h"

class CDialog : public CWnd {
  public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    // Builds the dialog, runs OnInitDialog and then a local event loop until
    // EndDialog; returns the EndDialog result, or -1 when the template is missing.
    virtual INT_PTR DoModal();
    void EndDialog(int result);
    virtual BOOL OnInitDialog();

    UINT GetTemplateId() const { return m_nIDTemplate; }
    BOOL OnCmdMsg(UINT id, int code) override;

  protected:
    virtual void OnOK();
    virtual void OnCancel();
    LRESULT HandleInitDialog(WPARAM wParam, LPARAM lParam);
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

    DECLARE_MESSAGE_MAP()

  private:
    struct ModalState;
    ModalState* modal_ = nullptr;
};
