// Window objects: temporary wrappers for windows of other threads, the object a
// running dialog is found by, and the window menu.
#include "toolkit_test.h"

#include <thread>

using toolkit_test::kBasicCaption;
using toolkit_test::RunModalWithUser;

namespace {

// Checks which object CWnd::FromHandle gives for a window: a temporary wrapper belonging to the
// asking thread, or the dialog object itself on a running dialog's thread. The first test wraps
// the plain window made here, which the caller must destroy. The second runs a modal dialog that
// looks itself up while it initialises, as a simulated user looks it up from another thread.
HWND CreatePlainWindow() {
  return CreateWindowExW(0, L"STATIC", L"plain", WS_OVERLAPPEDWINDOW, 0, 0, 100, 50, nullptr,
                         nullptr, nullptr, nullptr);
}

TEST(TemporaryWindow, WrapsWithoutOwningTheWindow) {
  HWND hwnd = CreatePlainWindow();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(CWnd::FromHandle(nullptr), nullptr);
  CWnd* first = CWnd::FromHandle(hwnd);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->m_hWnd, hwnd);
  EXPECT_EQ(first->GetSafeHwnd(), hwnd);
  EXPECT_EQ(CWnd::FromHandle(hwnd), first) << "one wrapper per window and thread";

  // A thread that wraps the window and ends releases its wrapper, not the window.
  CWnd* other = nullptr;
  // The wrapper goes with its thread, so after the join this pointer may only be compared, not
  // followed.
  std::thread([&] { other = CWnd::FromHandle(hwnd); }).join();
  EXPECT_NE(other, nullptr);
  EXPECT_NE(other, first);
  EXPECT_TRUE(IsWindow(hwnd));
  DestroyWindow(hwnd);
}

class CFoundByHandle : public CDialog {
 public:
  CFoundByHandle() : CDialog(IDD_BASIC) {}
  CWnd* foundInside = nullptr;
  // Differs from MF_ENABLED, which is 0, so the check of the earlier state fails if the menu was
  // never reached.
  UINT closeStateBefore = 0xFFFF;
  UINT closeStateAfter = 0xFFFF;

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    foundInside = CWnd::FromHandle(m_hWnd);
    CMenu* menu = GetSystemMenu(FALSE);
    if (menu) {
      // EnableMenuItem returns the previous state, so one call both records it and greys the item.
      closeStateBefore = menu->EnableMenuItem(SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
      closeStateAfter = GetMenuState(menu->m_hMenu, SC_CLOSE, MF_BYCOMMAND);
    }
    return TRUE;
  }
};

TEST(TemporaryWindow, RunningDialogIsFoundOnItsThreadOnly) {
  CFoundByHandle dialog;
  CWnd* foundByUser = nullptr;
  HWND userWrapped = nullptr;
  RunModalWithUser(dialog, kBasicCaption, [&](HWND d) {
    foundByUser = CWnd::FromHandle(d);
    // Read while the user thread still runs, as its wrapper does not outlive it.
    userWrapped = foundByUser->m_hWnd;
    uitest::ClickButton(d, IDOK);
  });
  EXPECT_EQ(dialog.foundInside, &dialog);
  EXPECT_NE(foundByUser, &dialog) << "another thread gets a wrapper of its own";
  EXPECT_NE(userWrapped, nullptr);
  EXPECT_EQ(dialog.closeStateBefore, static_cast<UINT>(MF_ENABLED));
  EXPECT_TRUE(dialog.closeStateAfter & MF_GRAYED);
}

}  // namespace
