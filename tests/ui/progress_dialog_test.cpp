// The progress dialog without documents: the split-method dialog cancelled, the bar,
// the keys and the window menu, Cancel after the worker ended; the job's release.
#include "CommandJob.h"
#include "CommandThread.h"
#include "ProgressDialog.h"
#include "RunSignals.h"
#include "resource.h"
#include "run_fixture.h"
#include "documents.h"
#include "xdwapi_testing.h"

#include <gtest/gtest.h>

#include <memory>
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
      // The record lives on past the call, as it does until its owner frees it: what
      // its fields held must be given back by the call itself.
      CommandJob job;
      const size_t before = testkit::HeapBlocksInUse();
      if (stage.list) {
        job.fileNames = {(longName + L"1.xdw").c_str(), (longName + L"2.xdw").c_str()};
      }
      if (stage.folder) job.folder = (L"C:\\" + longName).c_str();
      DestroyCommandJob(&job);
      if (round == 1) {
        EXPECT_EQ(testkit::HeapBlocksInUse(), before) << stage.what;
      }
      EXPECT_TRUE(job.fileNames.empty() && job.folder.GetLength() == 0) << stage.what;
    }
  }
}

}  // namespace
