// Message maps: a derived class's entries and the base classes' entries reached
// through the one dialog procedure, handlers called through their virtual slots,
// results returned to the sender, and the default handling for the rest.
#include "toolkit_test.h"

#include <vector>

using toolkit_test::kBasicCaption;
using toolkit_test::RunModalWithUser;

namespace {

// Sends private messages, posts clicks and lets a timer fire at a base dialog and at one derived
// from it, then checks which handler answered. Each handler leaves its own trace, a distinct
// return value, a counter or a flag, so the test can tell them apart. SendAndClick drives both
// dialogs in the same way and ends them with the button it is given.
constexpr UINT WM_FIRST_PRIVATE = WM_APP + 1;
constexpr UINT WM_SECOND_PRIVATE = WM_APP + 2;
constexpr UINT WM_UNMAPPED = WM_APP + 3;

class CMapBase : public CDialog {
 public:
  CMapBase() : CDialog(IDD_BASIC) {}
  int extraClicks = 0;
  std::vector<UINT_PTR> timers;

  // Reached through the base's entry; a derived class may override it.
  virtual LRESULT OnFirstPrivate(WPARAM wParam, LPARAM lParam) {
    // Sent with 7 and 3 this gives 1000 + 7 + 3 = 1010, while the override leaves out lParam and
    // gives 2007.
    return 1000 + static_cast<LRESULT>(wParam) + lParam;
  }

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetTimer(5, 10, nullptr);
    return TRUE;
  }
  afx_msg void OnExtra() { ++extraClicks; }
  afx_msg void OnTimer(UINT_PTR nIDEvent) {
    // Stopping the timer at its first tick keeps the list at a single 5, which the test compares
    // exactly.
    KillTimer(nIDEvent);
    timers.push_back(nIDEvent);
    CDialog::OnTimer(nIDEvent);
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CMapBase, CDialog)
  ON_BN_CLICKED(IDC_EXTRA, &CMapBase::OnExtra)
  ON_MESSAGE(WM_FIRST_PRIVATE, &CMapBase::OnFirstPrivate)
  ON_WM_TIMER()
END_MESSAGE_MAP()

class CMapDerived : public CMapBase {
 public:
  bool okHandled = false;
  // Has no entry in the derived map: the base's entry names the virtual member, so the call lands
  // here.
  LRESULT OnFirstPrivate(WPARAM wParam, LPARAM) override {
    return 2000 + static_cast<LRESULT>(wParam);
  }

 protected:
  afx_msg void OnBnClickedOk() {
    okHandled = true;
    CDialog::OnOK();
  }
  afx_msg LRESULT OnSecondPrivate(WPARAM, LPARAM) { return 77; }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CMapDerived, CMapBase)
  ON_BN_CLICKED(IDOK, &CMapDerived::OnBnClickedOk)
  ON_MESSAGE(WM_SECOND_PRIVATE, &CMapDerived::OnSecondPrivate)
END_MESSAGE_MAP()

// What the simulated user saw while the dialog was open.
struct Seen {
  // -1 differs from every expected answer, including the 0 of default handling, so a message that
  // was never sent would show.
  LRESULT first = -1;
  LRESULT second = -1;
  LRESULT unmapped = -1;
};

Seen SendAndClick(HWND d, CMapBase& dialog, int endWith) {
  Seen seen;
  seen.first = SendMessageW(d, WM_FIRST_PRIVATE, 7, 3);
  seen.second = SendMessageW(d, WM_SECOND_PRIVATE, 0, 0);
  seen.unmapped = SendMessageW(d, WM_UNMAPPED, 0, 0);
  uitest::ClickButton(d, IDC_EXTRA);
  toolkit_test::Settle(d);
  // The first tick comes in its own time, and ending the dialog sooner could leave the list empty.
  uitest::WaitUntil([&] { return !dialog.timers.empty(); });
  uitest::ClickButton(d, endWith);
  return seen;
}

TEST(MessageMap, DerivedEntriesFirstThenTheBases) {
  struct Case {
    const char* what;
    int endWith;
    INT_PTR expectedResult;
    bool expectedOkHandler;
  };
  const Case cases[] = {
      {"OK: the derived class's entry", IDOK, IDOK, true},
      {"Cancel: the dialog base's entry", IDCANCEL, IDCANCEL, false},
  };
  for (const Case& c : cases) {
    CMapDerived dialog;
    Seen seen;
    const INT_PTR result = RunModalWithUser(dialog, kBasicCaption, [&](HWND d) {
      seen = SendAndClick(d, dialog, c.endWith);
    });
    EXPECT_EQ(result, c.expectedResult) << c.what;
    EXPECT_EQ(dialog.okHandled, c.expectedOkHandler) << c.what;
    EXPECT_EQ(seen.first, 2007) << c.what << ": the override, through the base's entry";
    EXPECT_EQ(seen.second, 77) << c.what;
    EXPECT_EQ(seen.unmapped, 0) << c.what;
    EXPECT_EQ(dialog.extraClicks, 1) << c.what << ": the base's click entry";
    EXPECT_EQ(dialog.timers, std::vector<UINT_PTR>{5}) << c.what;
  }
}

TEST(MessageMap, BaseAloneKeepsItsOwnEntries) {
  CMapBase dialog;
  Seen seen;
  const INT_PTR result = RunModalWithUser(dialog, kBasicCaption, [&](HWND d) {
    seen = SendAndClick(d, dialog, IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(seen.first, 1010);
  EXPECT_EQ(seen.second, 0) << "the derived class's entry is not the base's";
  EXPECT_EQ(dialog.extraClicks, 1);
}

}  // namespace
