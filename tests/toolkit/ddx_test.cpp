// Data exchange and controls: binding a control once, reading a check box on OK as
// the split-method choice does, and the binding undone when the window goes.
#include "toolkit_test.h"

using toolkit_test::kBasicCaption;
using toolkit_test::RunModalWithUser;

namespace {

// Runs modal dialogs made from the IDD_BASIC template and checks how member objects are bound to
// controls and released again. A simulated user clicks the check box some number of times and then
// OK. DoDataExchange binds the members and runs at initialisation and again when OK is handled, so
// it has to cope with members that are bound already. The answer is copied into a plain member
// before the dialog ends, because the test looks at the object after the window has gone. A second
// dialog asks for a control that does not exist, which must end the run before anything shows.
class CChoice : public CDialog {
 public:
  CChoice() : CDialog(IDD_BASIC) {}

  CButton m_chkLarger;
  CProgressCtrl m_ctlBar;
  int m_bLarger = -1;
  int exchanges = 0;
  bool boundOnce = true;
  bool itemIsMember = false;

 protected:
  void DoDataExchange(CDataExchange* pDX) override {
    CDialog::DoDataExchange(pDX);
    const HWND before = m_chkLarger.m_hWnd;
    DDX_Control(pDX, IDC_CHECK, m_chkLarger);
    DDX_Control(pDX, IDC_BAR, m_ctlBar);
    // `before` is null on the first exchange of a run, so only a later exchange that moves the
    // member to another window clears the flag.
    if (before && before != m_chkLarger.m_hWnd) boundOnce = false;
    ++exchanges;
  }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    m_chkLarger.SendMessage(BM_SETCHECK, BST_UNCHECKED);
    itemIsMember = CWnd::FromHandle(::GetDlgItem(m_hWnd, IDC_CHECK)) == &m_chkLarger;
    return TRUE;
  }
  afx_msg void OnBnClickedOk() {
    UpdateData(TRUE);
    // The low two bits hold the check state; an indeterminate box (2) would count as 0, like an
    // unchecked one.
    m_bLarger = (m_chkLarger.SendMessage(BM_GETCHECK) & 3) == BST_CHECKED ? 1 : 0;
    CDialog::OnOK();
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CChoice, CDialog)
  ON_BN_CLICKED(IDOK, &CChoice::OnBnClickedOk)
END_MESSAGE_MAP()

INT_PTR RunClickingTheBox(CChoice& dialog, int clicks) {
  return RunModalWithUser(dialog, kBasicCaption, [&](HWND d) {
    for (int i = 0; i < clicks; ++i) {
      uitest::ClickButton(d, IDC_CHECK);
      toolkit_test::Settle(d);
    }
    uitest::ClickButton(d, IDOK);
  });
}

TEST(DataExchange, CheckBoxReadOnOk) {
  struct Case {
    int clicks;
    int expected;
  };
  // Each click flips the box, so two clicks bring it back to unchecked.
  const Case cases[] = {{0, 0}, {1, 1}, {2, 0}};
  for (const Case& c : cases) {
    CChoice dialog;
    EXPECT_EQ(RunClickingTheBox(dialog, c.clicks), IDOK) << c.clicks;
    EXPECT_EQ(dialog.m_bLarger, c.expected) << c.clicks << " clicks";
    EXPECT_EQ(dialog.exchanges, 3) << "initialisation, the OK handler, OnOK";
    EXPECT_TRUE(dialog.boundOnce);
    EXPECT_TRUE(dialog.itemIsMember) << "FromHandle gives the bound member";
    EXPECT_EQ(dialog.m_chkLarger.m_hWnd, nullptr) << "unbound when the window went";
    EXPECT_EQ(dialog.m_ctlBar.m_hWnd, nullptr);
  }
}

TEST(DataExchange, SameObjectRunsAgainWithAFreshBinding) {
  CChoice dialog;
  ASSERT_EQ(RunClickingTheBox(dialog, 1), IDOK);
  EXPECT_EQ(dialog.m_bLarger, 1);
  ASSERT_EQ(RunClickingTheBox(dialog, 0), IDOK);
  EXPECT_EQ(dialog.m_bLarger, 0) << "the box opens unchecked again";
  // A handle left over from the first run would differ from the new check box and clear this flag.
  EXPECT_TRUE(dialog.boundOnce);
}

// Binds a control that the template does not have.
class CMissingControl : public CDialog {
 public:
  CMissingControl() : CDialog(IDD_BASIC) {}
  CButton m_chkNone;
  bool shown = false;

 protected:
  void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, 4711, m_chkNone); }
  afx_msg LRESULT OnShowWindow(WPARAM wParam, LPARAM) {
    if (wParam) shown = true;
    return Default();
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CMissingControl, CDialog)
  ON_MESSAGE(WM_SHOWWINDOW, &CMissingControl::OnShowWindow)
END_MESSAGE_MAP()

TEST(DataExchange, MissingControlEndsTheDialogWithMinusOne) {
  CMissingControl dialog;
  // No simulated user takes part here: DoModal has to return by itself once the binding fails.
  EXPECT_EQ(dialog.DoModal(), -1);
  EXPECT_FALSE(dialog.shown);
  EXPECT_EQ(dialog.m_chkNone.m_hWnd, nullptr);
  EXPECT_EQ(uitest::FindTopLevel(kBasicCaption, nullptr, false), nullptr);
}

}  // namespace
