// The progress dialog without documents: the split-method dialog cancelled, the bar,
// the keys and the window menu, Cancel after the worker ended, a worker that cannot start.
#include "CommandJob.h"
#include "CommandThread.h"
#include "ProgressDialog.h"
#include "RunSignals.h"
#include "resource.h"
#include "run_fixture.h"
#include "documents.h"
#include "xdwapi_testing.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <memory>
#include <mutex>
#include <string>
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
  HWND progress =
      uitest::WaitForWindow(kProgressCaption, kDialogClass, thread.Brings("the progress dialog"));
  HWND choice =
      uitest::WaitForWindow(kChoiceCaption, kDialogClass, thread.Brings("the split-method dialog"));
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

// Drops every posted `message` that a thread's queue hands out, for the object's life.
class DroppedMessage {
 public:
  DroppedMessage(DWORD threadId, UINT message) {
    s_message = message;
    hook_ = SetWindowsHookExW(WH_GETMESSAGE, Drop, nullptr, threadId);
    EXPECT_NE(hook_, nullptr);
  }
  ~DroppedMessage() {
    if (hook_) UnhookWindowsHookEx(hook_);
  }
  DroppedMessage(const DroppedMessage&) = delete;
  DroppedMessage& operator=(const DroppedMessage&) = delete;

 private:
  static LRESULT CALLBACK Drop(int code, WPARAM wParam, LPARAM lParam) {
    auto* msg = reinterpret_cast<MSG*>(lParam);
    if (code == HC_ACTION && msg->message == s_message) msg->message = WM_NULL;
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }
  static UINT s_message;
  HHOOK hook_ = nullptr;
};
UINT DroppedMessage::s_message = 0;

// The message whose handling ended a dialog thread's modal loop: the last one its queue
// handed out (sent messages do not pass the queue) before the dialog's window went.
class EndingMessage {
 public:
  EndingMessage(DWORD threadId, HWND dialog) {
    s_dialog = dialog;
    s_last = s_ending = MSG{};
    got_ = SetWindowsHookExW(WH_GETMESSAGE, Got, nullptr, threadId);
    destroyed_ = SetWindowsHookExW(WH_CALLWNDPROC, Destroyed, nullptr, threadId);
    EXPECT_TRUE(got_ && destroyed_);
  }
  ~EndingMessage() {
    if (got_) UnhookWindowsHookEx(got_);
    if (destroyed_) UnhookWindowsHookEx(destroyed_);
  }
  EndingMessage(const EndingMessage&) = delete;
  EndingMessage& operator=(const EndingMessage&) = delete;

  static const MSG& ending() { return s_ending; }

 private:
  static LRESULT CALLBACK Got(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION && wParam == PM_REMOVE) s_last = *reinterpret_cast<MSG*>(lParam);
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }
  static LRESULT CALLBACK Destroyed(int code, WPARAM wParam, LPARAM lParam) {
    const auto* msg = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && msg->message == WM_DESTROY && msg->hwnd == s_dialog) s_ending = s_last;
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }
  static HWND s_dialog;
  static MSG s_last, s_ending;
  HHOOK got_ = nullptr;
  HHOOK destroyed_ = nullptr;
};
HWND EndingMessage::s_dialog = nullptr;
MSG EndingMessage::s_last = {};
MSG EndingMessage::s_ending = {};

// The worker ends (its split-method dialog cancelled). Its end is found by timer 1
// alone: the tick after it ends the dialog with 0; while the timer is held back nothing
// the worker did ends it, over more than a period, and Cancel then ends it at once with
// IDCANCEL, as between two ticks.
TEST(ProgressDialog, ClosesAtATimerTickAfterTheWorkersEndNeverOnAMessageFromIt) {
  struct Case {
    const char* what;
    bool timerHeld;
    INT_PTR result;
  } cases[] = {
      {"the timer ticking", false, 0},
      {"the timer held back, Cancel pressed", true, IDCANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runtest::DeskWindow desk;
    runtest::ProgressRun run;
    run.owner = desk.hwnd();
    const int threadsBefore = testkit::ProcessThreadCount();
    runtest::ToolkitThread thread(runtest::RunProgressDialog, &run);
    HWND progress =
        uitest::WaitForWindow(kProgressCaption, kDialogClass, thread.Brings("the progress dialog"));
    HWND choice = uitest::WaitForWindow(kChoiceCaption, kDialogClass,
                                        thread.Brings("the split-method dialog"));
    ASSERT_TRUE(progress && choice);
    const DWORD dialogThread = GetWindowThreadProcessId(progress, nullptr);
    EndingMessage ending(dialogThread, progress);
    std::unique_ptr<DroppedMessage> held;
    if (c.timerHeld) held = std::make_unique<DroppedMessage>(dialogThread, WM_TIMER);
    uitest::ClickButton(choice, IDCANCEL);
    if (c.timerHeld) {
      // Only the dialog's own thread is left once the worker has ended.
      ASSERT_TRUE(
          uitest::WaitUntil([&] { return testkit::ProcessThreadCount() == threadsBefore + 1; }));
      uitest::Pump(1500);
      EXPECT_TRUE(IsWindow(progress)) << "ended without its timer";
      uitest::ClickButton(progress, IDCANCEL);
    }
    EXPECT_TRUE(thread.Join());
    EXPECT_EQ(run.result, c.result);
    if (!c.timerHeld) {
      EXPECT_EQ(EndingMessage::ending().message, static_cast<UINT>(WM_TIMER));
      EXPECT_EQ(EndingMessage::ending().hwnd, progress);
      EXPECT_EQ(EndingMessage::ending().wParam, 1u);
    }
  }
}

CWinThread* FailingWorkerStart(AFX_THREADPROC, LPVOID, int, UINT, DWORD,
                               LPSECURITY_ATTRIBUTES) {
  return nullptr;
}

// The command thread of a run whose progress dialog cannot start its worker.
UINT CommandThreadWithFailingWorkerStart(LPVOID job) {
  ProgressDialogCalls failing;
  failing.startWorker = FailingWorkerStart;
  return CommandThreadProc(static_cast<CommandJob*>(job), failing);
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
  ShownWindows shown;
  ASSERT_TRUE(shown.hooked());
  runtest::ToolkitThread thread(CommandThreadWithFailingWorkerStart,
                                runtest::NewJob(desk.hwnd(), L"C:\\nowhere", {L"a.xdw"}));
  ASSERT_TRUE(thread.started());

  uitest::MessageBoxSeen box;
  ASSERT_TRUE(uitest::WaitForMessageBox(&box, thread.Brings("the message of the worker's start")));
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
  ASSERT_NO_FATAL_FAILURE(testkit::MakePatternedDocument(
      testkit::ToSystemCodePage(folder.File(L"a.xdw")), {{42000, 29700}}));
  testkit::Faults none("");
  runtest::ToolkitThread thread(CommandThreadProc,
                                runtest::NewJob(desk.hwnd(), folder.path(), {L"a.xdw"}));
  HWND progress =
      uitest::WaitForWindow(kProgressCaption, kDialogClass, thread.Brings("the progress dialog"));
  HWND choice =
      uitest::WaitForWindow(kChoiceCaption, kDialogClass, thread.Brings("the split-method dialog"));
  ASSERT_TRUE(progress && choice);
  EndingMessage ending(GetWindowThreadProcessId(progress, nullptr), progress);
  uitest::ClickButton(choice, IDCANCEL);
  ASSERT_TRUE(uitest::WaitForWindowGone(progress));
  // By itself, at a tick of its timer: no bound on the time, which load can stretch.
  EXPECT_EQ(EndingMessage::ending().message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(EndingMessage::ending().wParam, 1u);
  EXPECT_TRUE(thread.Join());
  // The run posts its key before its thread ends: it is in the desk's queue now or never.
  uitest::Pump(0);
  EXPECT_EQ(desk.refreshKeys(), 1);
  EXPECT_FALSE(desk.refreshWhileProgressOpen());
  EXPECT_EQ(XdwTest_CallCount("XDW_OpenDocumentHandle"), 0);
  EXPECT_EQ(folder.List(), std::vector<std::wstring>{L"a.xdw"});
}

// Blocks in use on the run-time library's heap, where the job's list, strings and
// folder live.
size_t HeapBlocksInUse() {
  const HANDLE heap = reinterpret_cast<HANDLE>(_get_heap_handle());
  size_t busy = 0;
  HeapLock(heap);
  PROCESS_HEAP_ENTRY entry{};
  while (HeapWalk(heap, &entry)) {
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) ++busy;
  }
  HeapUnlock(heap);
  return busy;
}

// Whatever stage of filling a job has reached, destroying it gives back all it holds.
TEST(CommandJob, DestroyReleasesTheListWithItsStringsAndTheFolderAtAnyStage) {
  struct Stage {
    const char* what;
    bool list;
    bool folder;
  };
  const Stage stages[] = {
      {"nothing filled", false, false},
      {"the list only", true, false},
      {"the folder only", false, true},
      {"both", true, true},
  };
  // Names longer than a string holds in place, so that each has a block of its own.
  const std::wstring longName(40, L'a');
  for (int round = 0; round < 2; ++round) {  // the first round settles the library's own
    for (const Stage& stage : stages) {
      const size_t before = HeapBlocksInUse();
      {
        CommandJob job;
        if (stage.list) {
          job.fileNames = new std::vector<CString>{(longName + L"1.xdw").c_str(),
                                                   (longName + L"2.xdw").c_str()};
        }
        if (stage.folder) job.folder = new CString((L"C:\\" + longName).c_str());
        DestroyCommandJob(&job);
      }
      if (round == 1) {
        EXPECT_EQ(HeapBlocksInUse(), before) << stage.what;
      }
    }
  }
}

}  // namespace
