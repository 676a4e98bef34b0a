// The split-method dialog driven as a user would: the box, OK, Cancel, Enter, Escape and
// the close box, and what the dialog reports back; the run-time class of both dialogs.
#include "ProgressDialog.h"
#include "SplitMethodDialog.h"
#include "resource.h"
#include "run_fixture.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>

namespace {

// Drives the modal dialog from a second thread: the test thread blocks in DoModal while the helper
// finds the window, records the box's state at opening and plays the row's actions in order. The
// join then hands the helper's findings back, and the result and m_bSplitLarger are compared with
// the row. A separate test asks both dialog classes for their MFC run-time class.
enum class Act { kToggleBox, kOk, kCancel, kEnter, kEscape, kCloseBox };

struct ChoiceCase {
  const char* name;
  std::vector<Act> acts;
  INT_PTR result;
  // Expected m_bSplitLarger after DoModal. A tick counts only when the dialog ends with IDOK:
  // toggle then OK expects 1, toggle then Cancel expects 0.
  int splitLarger;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

const ChoiceCase kCases[] = {
    {"OkUntouched", {Act::kOk}, IDOK, 0},
    {"OkChecked", {Act::kToggleBox, Act::kOk}, IDOK, 1},
    {"CheckedThenUncheckedOk", {Act::kToggleBox, Act::kToggleBox, Act::kOk}, IDOK, 0},
    {"EnterUntouched", {Act::kEnter}, IDOK, 0},
    {"EnterChecked", {Act::kToggleBox, Act::kEnter}, IDOK, 1},
    {"Cancel", {Act::kCancel}, IDCANCEL, 0},
    {"CheckedThenCancel", {Act::kToggleBox, Act::kCancel}, IDCANCEL, 0},
    {"Escape", {Act::kToggleBox, Act::kEscape}, IDCANCEL, 0},
    {"CloseBox", {Act::kToggleBox, Act::kCloseBox}, IDCANCEL, 0},
};

LRESULT BoxState(HWND dlg) {
  return SendMessageW(GetDlgItem(dlg, IDC_SPLIT_LARGER), BM_GETCHECK, 0, 0);
}

class SplitMethodDialog : public testing::TestWithParam<ChoiceCase> {};

TEST_P(SplitMethodDialog, AnswersAsTheUserChose) {
  const ChoiceCase& c = GetParam();
  bool found = false;
  // -1 is no check state, so a value never read cannot pass for BST_UNCHECKED, which is 0.
  LRESULT stateAtOpening = -1;
  // Must start before DoModal, which does not return until the dialog has closed.
  std::thread user([&] {
    HWND dlg = uitest::WaitForWindow(runtest::kChoiceCaption, runtest::kDialogClass);
    found = dlg != nullptr;
    if (!dlg) return;
    stateAtOpening = BoxState(dlg);
    for (Act act : c.acts) {
      switch (act) {
        case Act::kToggleBox: {
          const LRESULT before = BoxState(dlg);
          uitest::ClickButton(dlg, IDC_SPLIT_LARGER);
          // Holds back the next action until the box has changed, so a second toggle takes its
          // `before` from the new state.
          uitest::WaitUntil([&] { return BoxState(dlg) != before; });
          break;
        }
        case Act::kOk: uitest::ClickButton(dlg, IDOK); break;
        case Act::kCancel: uitest::ClickButton(dlg, IDCANCEL); break;
        case Act::kEnter: uitest::PressKey(dlg, VK_RETURN); break;
        case Act::kEscape: uitest::PressKey(dlg, VK_ESCAPE); break;
        // Posted rather than sent, so this thread does not wait for the dialog to handle the
        // close.
        case Act::kCloseBox: PostMessageW(dlg, WM_SYSCOMMAND, SC_CLOSE, 0); break;
      }
    }
  });
  CSpritActionChoiceDialog dialog;
  const INT_PTR result = dialog.DoModal();
  // Orders the helper's writes to found and stateAtOpening before the reads below.
  user.join();
  ASSERT_TRUE(found);
  EXPECT_EQ(stateAtOpening, BST_UNCHECKED);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(dialog.m_bSplitLarger, c.splitLarger);
}

INSTANTIATE_TEST_SUITE_P(Answers, SplitMethodDialog, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ChoiceCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(DialogClasses, CarryTheirRunTimeClassBasedOnTheDialog) {
  CSpritActionChoiceDialog choice;
  CProgressDialog progress;
  const std::pair<CObject*, const char*> cases[] = {
      {&choice, "CSpritActionChoiceDialog"}, {&progress, "CProgressDialog"}};
  for (const auto& c : cases) {
    // A class that declared no run-time class of its own would inherit its base's and report that
    // name here.
    EXPECT_STREQ(c.first->GetRuntimeClass()->m_lpszClassName, c.second);
    EXPECT_EQ(c.first->GetRuntimeClass()->m_pBaseClass, RUNTIME_CLASS(CDialog)) << c.second;
  }
}

}  // namespace
