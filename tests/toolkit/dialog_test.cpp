// Modal dialogs: how each way of ending one gives DoModal's result, templates that
// cannot be used, a dialog ended while it initialises, the owner's disabling, the
// key filter before the dialog manager, and what a run leaves behind.
#include "toolkit_test.h"

#include "Owners.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

using toolkit_test::kBasicCaption;
using toolkit_test::RunModalWithUser;
using toolkit_test::Settle;

namespace {

// Runs modal dialogs against a simulated user and checks both what DoModal returns and the state
// it leaves in the dialog object, the owner and the process. In most tests RunModalWithUser gets
// the dialog and a callback that acts on the open window; what the callback notes in captured
// variables is checked after the run. Two helper classes supply owner windows, one on the test's
// thread and one on a thread of its own. Small dialog subclasses end themselves early, wait for an
// event, filter keys or throw from a handler.
void ClickOk(HWND dialog) { uitest::ClickButton(dialog, IDOK); }

TEST(DialogModal, ResultFollowsHowTheUserEndsIt) {
  struct Case {
    const char* what;
    void (*act)(HWND);
    INT_PTR expected;
  };
  const Case cases[] = {
      {"OK clicked", [](HWND d) { uitest::ClickButton(d, IDOK); }, IDOK},
      {"Cancel clicked", [](HWND d) { uitest::ClickButton(d, IDCANCEL); }, IDCANCEL},
      {"Escape", [](HWND d) { uitest::PressKey(d, VK_ESCAPE); }, IDCANCEL},
      // The focus is on the check box, so Enter can only mean the default button.
      {"Enter", [](HWND d) { uitest::PressKey(d, VK_RETURN); }, IDOK},
      {"close box", [](HWND d) { PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0); }, IDCANCEL},
  };
  for (const Case& c : cases) {
    CDialog dialog(IDD_BASIC);
    int focusAtStart = 0;
    const INT_PTR result = RunModalWithUser(dialog, kBasicCaption, [&](HWND d) {
      // Acts only once a child of the dialog has the focus, since a key pressed earlier would go
      // to the dialog window itself. A thread without a focus leaves hwndFocus null, which counts
      // as 0 and keeps the wait going; after a time-out the 0 fails the check for IDC_CHECK below.
      uitest::WaitUntil([&] {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        GetGUIThreadInfo(GetWindowThreadProcessId(d, nullptr), &info);
        focusAtStart = IsChild(d, info.hwndFocus) ? GetDlgCtrlID(info.hwndFocus) : 0;
        return focusAtStart != 0;
      });
      c.act(d);
    });
    EXPECT_EQ(result, c.expected) << c.what;
    EXPECT_EQ(focusAtStart, IDC_CHECK) << c.what << ": first tab stop";
    EXPECT_EQ(dialog.m_hWnd, nullptr) << c.what;
  }
}

// Ends itself while it initialises; notes whether it was ever asked to show.
class CEndsInInit : public CDialog {
 public:
  CEndsInInit(CWnd* parent) : CDialog(IDD_VISIBLE, parent) {}
  bool shown = false;
  bool timerFired = false;

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    // Started before the dialog is ended and without a callback, so its WM_TIMER would reach
    // OnTimer if the window lived on.
    SetTimer(1, 1, nullptr);
    // 7 is neither IDOK (1), IDCANCEL (2) nor the failure value -1, so a result of 7 can only come
    // from here.
    EndDialog(7);
    return TRUE;
  }
  afx_msg LRESULT OnShowWindow(WPARAM wParam, LPARAM) {
    if (wParam) shown = true;
    return Default();
  }
  afx_msg void OnTimer(UINT_PTR) { timerFired = true; }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CEndsInInit, CDialog)
  ON_MESSAGE(WM_SHOWWINDOW, &CEndsInInit::OnShowWindow)
  ON_WM_TIMER()
END_MESSAGE_MAP()

// A top-level window on its own thread, pumping messages, like the desk's window.
class OwnerOnOtherThread {
 public:
  OwnerOnOtherThread() {
    const UniqueHandle readyEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const HANDLE ready = readyEvent.get();
    // Started in the constructor's body, when hwnd_ has already had its null initialiser; from the
    // initialiser list the thread could store the window first and then have it overwritten, as
    // hwnd_ is declared after thread_.
    thread_ = std::thread([this, ready] {
      hwnd_ = CreateWindowExW(0, L"STATIC", L"Owner on another thread",
                              WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                              nullptr, nullptr, nullptr);
      SetEvent(ready);
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      // A window can be destroyed only by the thread that created it, so this is done here after
      // the loop and not in the destructor.
      DestroyWindow(hwnd_);
    });
    // Returning only after the event is set means hwnd() already has its value for the caller, and
    // the event handle stays open until the thread has used it.
    WaitForSingleObject(ready, INFINITE);
  }
  ~OwnerOnOtherThread() {
    // WM_QUIT makes GetMessageW return 0, which ends the loop; the join then keeps hwnd_ alive
    // until the thread has destroyed the window.
    PostThreadMessageW(GetWindowThreadProcessId(hwnd_, nullptr), WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }

 private:
  std::thread thread_;
  HWND hwnd_ = nullptr;
};

// A top-level window of the calling thread with one child control.
class OwnerHere {
 public:
  OwnerHere() {
    hwnd_ = CreateWindowExW(0, L"STATIC", L"Owner here", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                            0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    child_ = CreateWindowExW(0, L"STATIC", L"child", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20,
                             hwnd_, nullptr, nullptr, nullptr);
  }
  // Destroying the parent destroys the child window with it.
  ~OwnerHere() { DestroyWindow(hwnd_); }
  HWND hwnd() const { return hwnd_; }
  HWND child() const { return child_; }

 private:
  HWND hwnd_;
  HWND child_;
};

constexpr UINT kSentToDialog = WM_APP + 1;
constexpr UINT kPostedByDialog = WM_APP + 2;

// Waits in its modal loop for `event` beside its messages, and ends with 5 once it is set.
// A message sent to it posts one to itself while it is being served; that one ends the
// dialog with 8.
class CWaitsForEvent : public CDialog {
 public:
  explicit CWaitsForEvent(HANDLE event) : CDialog(IDD_BASIC), event_(event) {}

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    EndDialogWhenSignalled(event_, 5);
    return TRUE;
  }
  afx_msg LRESULT OnSent(WPARAM, LPARAM) {
    // Posting instead of ending the dialog here puts a message into the queue while the thread is
    // still inside a sent one. The dialog ends with 8 only if its loop looks at the queue again
    // before it goes back to waiting for the event.
    PostMessage(kPostedByDialog);
    return 0;
  }
  afx_msg LRESULT OnPosted(WPARAM, LPARAM) {
    EndDialog(8);
    return 0;
  }
  DECLARE_MESSAGE_MAP()

 private:
  HANDLE event_;
};

BEGIN_MESSAGE_MAP(CWaitsForEvent, CDialog)
  ON_MESSAGE(kSentToDialog, &CWaitsForEvent::OnSent)
  ON_MESSAGE(kPostedByDialog, &CWaitsForEvent::OnPosted)
END_MESSAGE_MAP()

TEST(DialogModal, AnObjectWaitedForEndsTheDialogWhileItsMessagesAreServed) {
  struct Case {
    const char* what;
    bool setEvent;
    INT_PTR expected;
  } cases[] = {
      {"the event set", true, 5},
      {"a message posted while a sent one is served", false, 8},
  };
  for (const Case& c : cases) {
    // Declared before the dialog, so the event is closed only after the dialog object that holds
    // the bare handle has been destroyed.
    const UniqueHandle owned(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(owned);
    const HANDLE event = owned.get();
    CWaitsForEvent dialog(event);
    const INT_PTR result = RunModalWithUser(dialog, kBasicCaption, [&](HWND d) {
      if (c.setEvent) {
        SetEvent(event);
      } else {
        DWORD_PTR ignored = 0;
        // The time-out keeps the simulated user from hanging for good if the dialog stops
        // answering.
        SendMessageTimeoutW(d, kSentToDialog, 0, 0, SMTO_NORMAL, uitest::kWaitMs, &ignored);
      }
    });
    EXPECT_EQ(result, c.expected) << c.what;
  }
}

TEST(DialogModal, MissingTemplateGivesMinusOne) {
  OwnerHere owner;
  CDialog missing(4242, CWnd::FromHandle(owner.hwnd()));
  ASSERT_EQ(missing.DoModal(), -1);  // the first look-up sets up what the system keeps
  const uitest::ProcessCounts before = uitest::CountProcessObjects();
  EXPECT_EQ(missing.DoModal(), -1);
  EXPECT_EQ(uitest::CountProcessObjects(), before);
  EXPECT_TRUE(IsWindowEnabled(owner.hwnd()));
}

TEST(DialogModal, EndedDuringInitialisationNeverShows) {
  OwnerHere owner;
  CEndsInInit dialog(CWnd::FromHandle(owner.hwnd()));
  EXPECT_EQ(dialog.DoModal(), 7);
  EXPECT_FALSE(dialog.shown);
  EXPECT_EQ(uitest::FindTopLevel(L"Visible template", nullptr, false), nullptr);
  EXPECT_TRUE(IsWindowEnabled(owner.hwnd()));
  // Long enough for the timer started in OnInitDialog to come due, had it outlived its window.
  uitest::Pump(50);
  EXPECT_FALSE(dialog.timerFired) << "the timer goes with the window";
}

TEST(DialogModal, OwnerIsDisabledWhileOpenAndEnabledAfter) {
  OwnerHere here;
  OwnerOnOtherThread there;
  struct Case {
    const char* what;
    HWND parent;
    HWND owner;
    bool disabledBefore;
  };
  // A child window cannot own another window, so the third case expects its top-level parent to
  // become the owner and to be disabled. The last case expects a disabled owner to stay disabled:
  // the run gives back the state it found instead of enabling the owner regardless.
  const Case cases[] = {
      {"owner of this thread", here.hwnd(), here.hwnd(), false},
      {"owner of another thread", there.hwnd(), there.hwnd(), false},
      {"a child window as parent", here.child(), here.hwnd(), false},
      {"an owner disabled already", here.hwnd(), here.hwnd(), true},
  };
  for (const Case& c : cases) {
    // The cases share their windows, so each one sets the state it starts from.
    EnableWindow(c.owner, c.disabledBefore ? FALSE : TRUE);
    CDialog dialog(IDD_BASIC, CWnd::FromHandle(c.parent));
    BOOL enabledWhileOpen = TRUE;
    HWND ownerSeen = nullptr;
    const INT_PTR result = RunModalWithUser(dialog, kBasicCaption, [&](HWND d) {
      enabledWhileOpen = IsWindowEnabled(c.owner);
      ownerSeen = GetWindow(d, GW_OWNER);
      ClickOk(d);
    });
    EXPECT_EQ(result, IDOK) << c.what;
    EXPECT_FALSE(enabledWhileOpen) << c.what;
    EXPECT_EQ(ownerSeen, c.owner) << c.what;
    EXPECT_EQ(IsWindowEnabled(c.owner) != FALSE, !c.disabledBefore) << c.what;
  }
  EnableWindow(here.hwnd(), TRUE);
}

TEST(DialogModal, ActivationGoesBackToTheOwner) {
  OwnerHere owner;
  SetForegroundWindow(owner.hwnd());
  CDialog dialog(IDD_BASIC, CWnd::FromHandle(owner.hwnd()));
  HWND activeWhileOpen = nullptr;
  RunModalWithUser(dialog, kBasicCaption, [&](HWND d) {
    // The result of the wait is not checked; the window noted next only has to differ from the
    // owner.
    uitest::WaitUntil([&] { return GetForegroundWindow() == d; });
    activeWhileOpen = GetForegroundWindow();
    ClickOk(d);
  });
  EXPECT_NE(activeWhileOpen, owner.hwnd());
  // Polled, since the change of foreground window may not be complete when the run returns.
  EXPECT_TRUE(uitest::WaitUntil([&] { return GetForegroundWindow() == owner.hwnd(); }))
      << "foreground: " << GetForegroundWindow();
}

TEST(DialogModal, QuitMessageEndsTheDialogAndStaysForTheThreadsLoop) {
  CDialog dialog(IDD_BASIC);
  const DWORD dialogThread = GetCurrentThreadId();
  const INT_PTR result = RunModalWithUser(dialog, kBasicCaption, [&](HWND) {
    // The exit code 3 serves as a mark: the test looks for it in the queue after the dialog's loop
    // has already met this message.
    PostThreadMessageW(dialogThread, WM_QUIT, 3, 0);
  });
  EXPECT_EQ(result, -1);
  MSG msg{};
  // Taking the message out also keeps it from ending the message loop of a later test on this
  // thread.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);
}

// Swallows Escape and passes Enter on without the dialog manager, like the
// progress dialog; counts the keys it sees.
class CKeyFilter : public CDialog {
 public:
  CKeyFilter() : CDialog(IDD_BASIC) {}
  // Atomic, so that the user callback may poll the counts from a thread other than the dialog's.
  std::atomic<int> escapes{0};
  std::atomic<int> enters{0};

  BOOL PreTranslateMessage(MSG* pMsg) override {
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_RETURN) {
      ++enters;
      // FALSE lets the key go on to the focused control; returning without the base call is what
      // keeps the dialog manager from turning it into OK.
      return FALSE;
    }
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_ESCAPE) {
      ++escapes;
      // TRUE marks the message as handled, so it is not dispatched at all.
      return TRUE;
    }
    return CDialog::PreTranslateMessage(pMsg);
  }
};

TEST(DialogModal, PreTranslateMessageSeesKeysBeforeTheDialogManager) {
  CKeyFilter dialog;
  bool openAfterEscape = false;
  bool openAfterEnter = false;
  const INT_PTR result = RunModalWithUser(dialog, kBasicCaption, [&](HWND d) {
    uitest::PressKey(d, VK_ESCAPE);
    // Without this wait the visibility check could run before the key had been taken from the
    // queue, and would prove nothing.
    uitest::WaitUntil([&] { return dialog.escapes > 0; });
    Settle(d);
    openAfterEscape = IsWindowVisible(d) != FALSE;
    uitest::PressKey(d, VK_RETURN);
    uitest::WaitUntil([&] { return dialog.enters > 0; });
    Settle(d);
    openAfterEnter = IsWindowVisible(d) != FALSE;
    // Ends the run with a result that differs from the IDOK an Enter taken as the default button
    // would give.
    uitest::ClickButton(d, IDCANCEL);
  });
  EXPECT_EQ(dialog.escapes, 1);
  EXPECT_EQ(dialog.enters, 1);
  EXPECT_TRUE(openAfterEscape) << "a swallowed Escape must not cancel";
  EXPECT_TRUE(openAfterEnter) << "Enter kept from the dialog manager must not press OK";
  EXPECT_EQ(result, IDCANCEL);
}

TEST(DialogModal, ARunLeavesNothingBehind) {
  OwnerHere owner;
  // The dialog object is local to the lambda, so it is destroyed before the counts are taken.
  auto run = [&] {
    CDialog dialog(IDD_BASIC, CWnd::FromHandle(owner.hwnd()));
    return RunModalWithUser(dialog, kBasicCaption, ClickOk);
  };
  ASSERT_EQ(run(), IDOK);  // the first window of a thread sets up what the system keeps
  const uitest::ProcessCounts before = uitest::CountProcessObjects();
  ASSERT_EQ(run(), IDOK);
  // Something that is really left behind shows as a time-out here; the message then prints counts
  // taken afresh.
  EXPECT_TRUE(uitest::WaitUntil([&] { return uitest::CountProcessObjects() == before; }))
      << testing::PrintToString(uitest::CountProcessObjects()) << " after, "
      << testing::PrintToString(before) << " before";
}

// Throws from a click handler: the exception must reach DoModal's caller, with the
// window gone and the owner enabled again.
class CThrowsOnExtra : public CDialog {
 public:
  CThrowsOnExtra(CWnd* parent) : CDialog(IDD_BASIC, parent) {}

 protected:
  afx_msg void OnExtra() { throw std::runtime_error("from the handler"); }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CThrowsOnExtra, CDialog)
  ON_BN_CLICKED(IDC_EXTRA, &CThrowsOnExtra::OnExtra)
END_MESSAGE_MAP()

TEST(DialogModal, HandlerExceptionReachesTheCallerAfterTeardown) {
  OwnerHere owner;
  CThrowsOnExtra dialog(CWnd::FromHandle(owner.hwnd()));
  std::string caught;
  RunModalWithUser(
      [&]() -> INT_PTR {
        // Caught within the callable that runs DoModal, so RunModalWithUser returns normally. The
        // 0 returned afterwards is not checked; the stored text is what shows that the exception
        // came through.
        try {
          return dialog.DoModal();
        } catch (const std::runtime_error& e) {
          caught = e.what();
        }
        return 0;
      },
      kBasicCaption, [](HWND d) { uitest::ClickButton(d, IDC_EXTRA); });
  EXPECT_EQ(caught, "from the handler");
  EXPECT_EQ(dialog.m_hWnd, nullptr);
  EXPECT_EQ(uitest::FindTopLevel(kBasicCaption, nullptr, false), nullptr);
  EXPECT_TRUE(IsWindowEnabled(owner.hwnd()));
}

}  // namespace
