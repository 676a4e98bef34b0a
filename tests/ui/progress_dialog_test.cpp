// The progress dialog without documents: the split-method dialog cancelled, the bar,
// the keys and the window menu, Cancel after the worker ended, a worker that cannot start.
#include "CommandJob.h"
#include "CommandThread.h"
#include "ProgressDialog.h"
#include "RunSignals.h"
#include "resource.h"
#include "run_fixture.h"
#include "seam.h"
#include "documents.h"
#include "xdwapi_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace {

using runtest::kChoiceCaption;
using runtest::kDialogClass;
using runtest::kProgressCaption;

LRESULT BarPosition(HWND progress) {
  return SendMessageW(GetDlgItem(progress, IDC_PROGRESS_BAR), PBM_GETPOS, 0, 0);
}

// A key as it reaches the focused control through the dialog thread's queue.
void PostKey(HWND target, UINT vk) {
  PostMessageW(target, WM_KEYDOWN, vk, 1);
  PostMessageW(target, WM_KEYUP, vk, 1 | (3u << 30));
}

TEST(ProgressDialog, BarFollowsPostedValuesKeysDoNothingAndCloseIsGreyed) {
  runtest::DeskWindow desk;
  runtest::ProgressRun run;
  run.owner = desk.hwnd();
  runtest::ToolkitThread thread(runtest::RunProgressDialog, &run);
  ASSERT_TRUE(thread.started());
  HWND progress = uitest::WaitForWindow(kProgressCaption, kDialogClass);
  HWND choice = uitest::WaitForWindow(kChoiceCaption, kDialogClass);
  ASSERT_TRUE(progress && choice);
  EXPECT_EQ(GetWindow(choice, GW_OWNER), progress);
  EXPECT_EQ(BarPosition(progress), 0);

  const UINT closeState = GetMenuState(GetSystemMenu(progress, FALSE), SC_CLOSE, MF_BYCOMMAND);
  EXPECT_NE(closeState, static_cast<UINT>(-1));
  EXPECT_TRUE(closeState & MF_GRAYED);

  for (WPARAM pos : {40, 70, 20, 100, 0}) {
    PostMessageW(progress, WM_SPLIT_PROGRESS, pos, 0);
    EXPECT_TRUE(uitest::WaitUntil([&] { return BarPosition(progress) == LRESULT(pos); }))
        << "bar at " << BarPosition(progress) << ", posted " << pos;
  }

  // Keys go to the Cancel button, where the focus rests. The marker posted after them
  // shows that the dialog's thread has handled them.
  HWND cancel = GetDlgItem(progress, IDCANCEL);
  PostKey(cancel, VK_RETURN);
  PostKey(cancel, VK_ESCAPE);
  PostMessageW(progress, WM_SPLIT_PROGRESS, 55, 0);
  EXPECT_TRUE(uitest::WaitUntil([&] { return BarPosition(progress) == 55; }));
  EXPECT_TRUE(IsWindow(progress));
  EXPECT_EQ(WaitForSingleObject(run.cancelEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  uitest::ClickButton(choice, IDCANCEL);
  EXPECT_TRUE(thread.Join());
  EXPECT_EQ(run.result, 0);
}

// Drops every posted message of `messages` that a thread's queue hands out, for the
// object's life.
class DroppedMessages {
 public:
  DroppedMessages(DWORD threadId, std::initializer_list<UINT> messages) {
    s_messages.assign(messages);
    hook_ = SetWindowsHookExW(WH_GETMESSAGE, Drop, nullptr, threadId);
    EXPECT_NE(hook_, nullptr);
  }
  ~DroppedMessages() {
    if (hook_) UnhookWindowsHookEx(hook_);
  }
  DroppedMessages(const DroppedMessages&) = delete;
  DroppedMessages& operator=(const DroppedMessages&) = delete;

 private:
  static LRESULT CALLBACK Drop(int code, WPARAM wParam, LPARAM lParam) {
    auto* msg = reinterpret_cast<MSG*>(lParam);
    if (code == HC_ACTION &&
        std::find(s_messages.begin(), s_messages.end(), msg->message) != s_messages.end()) {
      msg->message = WM_NULL;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }
  static std::vector<UINT> s_messages;
  HHOOK hook_ = nullptr;
};
std::vector<UINT> DroppedMessages::s_messages;

// The worker ends (its split-method dialog cancelled) while the dialog's ways of
// noticing that are held back: with neither the end notice nor a tick the dialog stays
// until Cancel, which then ends it at once with IDCANCEL, as between two timer ticks;
// without the timer the notice alone ends it with 0.
TEST(ProgressDialog, NoticesTheWorkersEndByItsNoticeOrItsTimer) {
  struct Case {
    const char* what;
    std::initializer_list<UINT> dropped;
    bool pressCancel;
    INT_PTR result;
  } cases[] = {
      {"end notice and ticks held back, Cancel pressed", {WM_SPLIT_WORKER_ENDED, WM_TIMER}, true,
       IDCANCEL},
      {"timer held back", {WM_TIMER}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runtest::DeskWindow desk;
    runtest::ProgressRun run;
    run.owner = desk.hwnd();
    const int threadsBefore = testkit::ProcessThreadCount();
    runtest::ToolkitThread thread(runtest::RunProgressDialog, &run);
    HWND progress = uitest::WaitForWindow(kProgressCaption, kDialogClass);
    HWND choice = uitest::WaitForWindow(kChoiceCaption, kDialogClass);
    ASSERT_TRUE(progress && choice);
    DroppedMessages held(GetWindowThreadProcessId(progress, nullptr), c.dropped);
    uitest::ClickButton(choice, IDCANCEL);
    if (c.pressCancel) {
      // Only the dialog's own thread is left once the worker has ended.
      ASSERT_TRUE(
          uitest::WaitUntil([&] { return testkit::ProcessThreadCount() == threadsBefore + 1; }));
      uitest::ClickButton(progress, IDCANCEL);
    }
    EXPECT_TRUE(thread.Join());
    EXPECT_EQ(run.result, c.result);
  }
}

CWinThread* FailingWorkerStart(AFX_THREADPROC, LPVOID, int, UINT, DWORD,
                               LPSECURITY_ATTRIBUTES) {
  return nullptr;
}

// Notes the caption of every top-level window of this process that is shown, on any
// thread: a hook on the window procedures sees the show before anything is drawn.
class ShownWindows {
 public:
  ShownWindows() {
    instance_ = this;
    hook_ = SetWindowsHookExW(WH_CALLWNDPROC, OnMessage, GetModuleHandleW(nullptr), 0);
  }
  ~ShownWindows() {
    if (hook_) UnhookWindowsHookEx(hook_);
    instance_ = nullptr;
  }
  bool hooked() const { return hook_ != nullptr; }
  bool Saw(const std::wstring& caption) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& c : captions_) if (c == caption) return true;
    return false;
  }

 private:
  static LRESULT CALLBACK OnMessage(int code, WPARAM wp, LPARAM lp) {
    const auto* msg = reinterpret_cast<const CWPSTRUCT*>(lp);
    const bool shown = (msg->message == WM_SHOWWINDOW && msg->wParam) ||
                       (msg->message == WM_WINDOWPOSCHANGING &&
                        (reinterpret_cast<const WINDOWPOS*>(msg->lParam)->flags & SWP_SHOWWINDOW));
    if (code == HC_ACTION && instance_ && shown && !(GetWindowLongW(msg->hwnd, GWL_STYLE) & WS_CHILD)) {
      std::lock_guard<std::mutex> lock(instance_->mutex_);
      instance_->captions_.push_back(uitest::WindowText(msg->hwnd));
    }
    return CallNextHookEx(nullptr, code, wp, lp);
  }
  static ShownWindows* instance_;
  HHOOK hook_ = nullptr;
  std::mutex mutex_;
  std::vector<std::wstring> captions_;
};
ShownWindows* ShownWindows::instance_ = nullptr;

TEST(ProgressDialog, WorkerThatCannotStartIsReportedAndTheDeskStillRefreshed) {
  runtest::DeskWindow desk;
  const runtest::ScopedSeam<WorkerThreadStart> failing(g_pfnStartWorkerThread,
                                                       FailingWorkerStart);
  ShownWindows shown;
  ASSERT_TRUE(shown.hooked());
  runtest::ToolkitThread thread(CommandThreadProc,
                                runtest::NewJob(desk.hwnd(), L"C:\\nowhere", {L"a.xdw"}));
  ASSERT_TRUE(thread.started());

  uitest::MessageBoxSeen box;
  ASSERT_TRUE(uitest::WaitForMessageBox(&box));
  const bool ownerVisible = IsWindowVisible(box.owner);
  const std::wstring ownerCaption = uitest::WindowText(box.owner);
  ASSERT_TRUE(uitest::AnswerMessageBox(&box));
  EXPECT_TRUE(thread.Join());
  uitest::Pump(50);

  EXPECT_EQ(box.caption, L"エラー");
  EXPECT_EQ(box.text, L"分割処理を開始できませんでした。");
  EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
  EXPECT_EQ(ownerCaption, kProgressCaption);
  EXPECT_FALSE(ownerVisible);
  EXPECT_TRUE(shown.Saw(L"エラー")) << "the show hook saw nothing";
  EXPECT_FALSE(shown.Saw(kProgressCaption));
  EXPECT_EQ(desk.refreshKeys(), 1);
}

TEST(CommandThread, ChoiceCancelledTouchesNoDocumentClosesByItselfAndRefreshesOnce) {
  runtest::DeskWindow desk;
  runtest::TempFolder folder;
  // A document that a run would split, so that touching it would show.
  ASSERT_NO_FATAL_FAILURE(testkit::MakeDocumentThroughApi(
      testkit::ToSystemCodePage(folder.File(L"a.xdw")), {{42000, 29700}}));
  testkit::Faults none("");
  runtest::ToolkitThread thread(CommandThreadProc,
                                runtest::NewJob(desk.hwnd(), folder.path(), {L"a.xdw"}));
  HWND progress = uitest::WaitForWindow(kProgressCaption, kDialogClass);
  HWND choice = uitest::WaitForWindow(kChoiceCaption, kDialogClass);
  ASSERT_TRUE(progress && choice);
  uitest::ClickButton(choice, IDCANCEL);
  ASSERT_TRUE(uitest::WaitForWindowGone(choice));
  const DWORD choiceGone = GetTickCount();
  ASSERT_TRUE(uitest::WaitForWindowGone(progress));
  // Within about a timer period, with generous slack for a loaded machine.
  EXPECT_LT(GetTickCount() - choiceGone, 5000u);
  EXPECT_TRUE(thread.Join());
  EXPECT_TRUE(uitest::WaitUntil([&] { return desk.refreshKeys() > 0; }));
  uitest::Pump(20);
  EXPECT_EQ(desk.refreshKeys(), 1);
  EXPECT_FALSE(desk.refreshWhileProgressOpen());
  EXPECT_EQ(XdwTest_CallCount("XDW_OpenDocumentHandle"), 0);
  EXPECT_EQ(folder.List(), std::vector<std::wstring>{L"a.xdw"});
}

TEST(CommandJob, DestroyReleasesWhateverWasFilledAndASecondCallDoesNothing) {
  CommandJob empty;
  DestroyCommandJob(&empty);
  CommandJob partly;
  partly.fileNames = new std::vector<CString>{L"a.xdw", L"b.xdw"};
  DestroyCommandJob(&partly);
  EXPECT_EQ(partly.fileNames, nullptr);
  DestroyCommandJob(&partly);
  EXPECT_EQ(partly.folder, nullptr);
}

}  // namespace
