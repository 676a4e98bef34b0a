// Whole runs on real documents through the document API stand-in: the split method
// reaching the new pages, a failing document, Cancel during the pages, a failure message
// answered while Cancel waits, and a complete run that leaves nothing behind. Where a
// case needs the work to be at a given page, a hold of the document API keeps it there.
#include "CommandJob.h"
#include "CommandThread.h"
#include "Owners.h"
#include "RunSignals.h"
#include "resource.h"
#include "documents.h"
#include "run_fixture.h"
#include "xdwapi_testing.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using runtest::kChoiceCaption;
using runtest::kDialogClass;
using runtest::kProgressCaption;

constexpr int kA3Width = 42000, kA3Height = 29700;
constexpr int kA4Width = 21000, kA4Height = 29700;

// A document of `a3Pages` uncompressed grey A3 landscape pages then `a4Pages` A4
// portrait ones.
void MakeDocument(const std::wstring& path, int a3Pages, int a4Pages = 0, int dpi = 100) {
  std::vector<testkit::PageSpec> pages;
  for (int i = 0; i < a3Pages + a4Pages; ++i) {
    const bool a3 = i < a3Pages;
    pages.push_back({a3 ? kA3Width : kA4Width, a3 ? kA3Height : kA4Height, dpi, false, 0});
  }
  testkit::MakePatternedDocument(testkit::ToSystemCodePage(path), pages);
}

int PageCount(const std::wstring& path) {
  return static_cast<int>(testkit::PageSizesThroughTool(testkit::ToSystemCodePage(path)).size());
}

std::wstring Output(const runtest::TempFolder& folder, const std::wstring& base) {
  return folder.File(base + L"-A3分割.xdw");
}

// Answers the split-method dialog of `run` with OK, the box checked or not.
bool ChooseSplit(bool larger, const runtest::ToolkitThread& run) {
  HWND choice =
      uitest::WaitForWindow(kChoiceCaption, kDialogClass, run.Brings("the split-method dialog"));
  if (!choice) return false;
  if (larger) {
    uitest::ClickButton(choice, IDC_SPLIT_LARGER);
    if (!uitest::WaitUntil([&] {
          return SendMessageW(GetDlgItem(choice, IDC_SPLIT_LARGER), BM_GETCHECK, 0, 0) ==
                 BST_CHECKED;
        })) {
      return false;
    }
  }
  uitest::ClickButton(choice, IDOK);
  return uitest::WaitForWindowGone(choice);
}

// Waits for the progress dialog of `run` and answers its split-method dialog with OK;
// the progress dialog, or null.
HWND SplitChosen(const runtest::ToolkitThread& run) {
  HWND progress =
      uitest::WaitForWindow(kProgressCaption, kDialogClass, run.Brings("the progress dialog"));
  return progress && ChooseSplit(false, run) ? progress : nullptr;
}

// The refresh keys the desk has taken once the run's thread has ended: the run posts its
// key before it ends, so one that is not in the desk's queue by then never comes.
int RefreshKeysAfterTheRun(const runtest::DeskWindow& desk) {
  uitest::Pump(0);
  return desk.refreshKeys();
}

LRESULT BarPosition(HWND progress) {
  return SendMessageW(GetDlgItem(progress, IDC_PROGRESS_BAR), PBM_GETPOS, 0, 0);
}

bool WorkFilesGone() {
  return !testkit::Exists(testkit::BaseTempPath() + L"Twinleaf.tmp") &&
         !testkit::Exists(testkit::BaseTempPath() + L"dwPageSplitWork.tmp");
}

struct ZoomCase {
  bool larger;
  int zoom;
};

void PrintTo(const ZoomCase& c, std::ostream* os) { *os << "zoom " << c.zoom; }

class SplitMethodReachesThePages : public testing::TestWithParam<ZoomCase> {};

TEST_P(SplitMethodReachesThePages, OfEveryDocument) {
  runtest::DeskWindow desk;
  runtest::TempFolder folder;
  ASSERT_NO_FATAL_FAILURE(MakeDocument(folder.File(L"a.xdw"), 1, 1));
  ASSERT_NO_FATAL_FAILURE(MakeDocument(folder.File(L"b.xdw"), 1));
  testkit::Journal journal;
  testkit::Faults none("");
  {
    runtest::ToolkitThread thread(CommandThreadProc,
                                  runtest::NewJob(desk.hwnd(), folder.path(), {L"a.xdw", L"b.xdw"}));
    ASSERT_TRUE(ChooseSplit(GetParam().larger, thread));
    EXPECT_TRUE(thread.Join());
  }
  int inserts = 0;
  for (const testkit::Call& call : journal.Calls()) {
    if (call.name != "XDW_CreateXdwFromImageFileAndInsertDocument") continue;
    ++inserts;
    EXPECT_EQ(call.Int("option.zoom"), GetParam().zoom);
  }
  EXPECT_EQ(inserts, 4);
  EXPECT_EQ(PageCount(Output(folder, L"a")), 3);
  EXPECT_EQ(PageCount(Output(folder, L"b")), 2);
}

INSTANTIATE_TEST_SUITE_P(Zoom, SplitMethodReachesThePages,
                         testing::Values(ZoomCase{false, 100}, ZoomCase{true, 95}),
                         [](const testing::TestParamInfo<ZoomCase>& info) {
                           return info.param.larger ? "LargerThanCentre95" : "AtCentre100";
                         });

TEST(Run, SecondOfThreeFailsFirstKeepsItsOutputThirdIsNotTried) {
  runtest::DeskWindow desk;
  runtest::TempFolder folder;
  for (const wchar_t* name : {L"a.xdw", L"b.xdw", L"c.xdw"}) {
    ASSERT_NO_FATAL_FAILURE(MakeDocument(folder.File(name), 1));
  }
  testkit::Faults faults("XDW_SaveDocument#2=-7");
  uitest::MessageBoxSeen box;
  std::wstring ownerCaption;
  {
    runtest::ToolkitThread thread(CommandThreadProc,
                                  runtest::NewJob(desk.hwnd(), folder.path(), {L"a.xdw", L"b.xdw", L"c.xdw"}));
    ASSERT_TRUE(ChooseSplit(false, thread));
    ASSERT_TRUE(uitest::WaitForMessageBox(&box, thread.Brings("the failure message of b.xdw")));
    ownerCaption = uitest::WindowText(box.owner);
    ASSERT_TRUE(uitest::AnswerMessageBox(&box));
    EXPECT_TRUE(thread.Join());
  }
  EXPECT_EQ(box.caption, L"エラー");
  EXPECT_EQ(box.text, L"b.xdwのページ分割で失敗しました。エラーコード[0xfffffff9]\n処理を中断します。");
  EXPECT_EQ(ownerCaption, kProgressCaption);
  EXPECT_EQ(XdwTest_CallCount("XDW_SaveDocument"), 2);
  EXPECT_EQ(folder.List(),
            (std::vector<std::wstring>{L"a-A3分割.xdw", L"a.xdw", L"b.xdw", L"c.xdw"}));
  EXPECT_TRUE(WorkFilesGone());
  EXPECT_EQ(RefreshKeysAfterTheRun(desk), 1);
  EXPECT_FALSE(desk.refreshWhileProgressOpen());
}

// A job whose folder is empty (the desk gave none, or it did not convert) or rooted
// without a drive: the run shows the copy's message and never asks the network.
TEST(Run, AFolderThatIsNoNetworkPathShowsTheCopyMessage) {
  for (const wchar_t* folder : {L"", L"\\docs"}) {
    SCOPED_TRACE(testkit::ToSystemCodePage(folder));
    runtest::DeskWindow desk;
    uitest::MessageBoxSeen box;
    {
      runtest::ToolkitThread thread(CommandThreadProc,
                                    runtest::NewJob(desk.hwnd(), folder, {L"a.xdw"}));
      ASSERT_TRUE(ChooseSplit(false, thread));
      ASSERT_TRUE(uitest::WaitForMessageBox(&box, thread.Brings("the copy's failure message")));
      ASSERT_TRUE(uitest::AnswerMessageBox(&box));
      EXPECT_TRUE(thread.Join());
    }
    EXPECT_EQ(box.caption, L"エラー");
    EXPECT_EQ(box.text, L"作業フォルダへのアクセスに失敗しました。処理を中断します。");
    EXPECT_TRUE(WorkFilesGone());
    EXPECT_EQ(RefreshKeysAfterTheRun(desk), 1);
  }
}

// How long a dialog that must stay is watched for going: one that went at once would
// have gone long before on an idle machine (a busy one may hide such a fault, but never
// fails a dialog that stays).
constexpr DWORD kStillOpenMs = 500;

// Cancel while the first document's second page is under way: the dialog stays, and
// the desk disabled, until that page is finished; the third is not started, and
// neither document gets an output.
TEST(Run, CancelDuringTheFirstDocumentsPagesLeavesNoOutputAndStartsNoOtherDocument) {
  runtest::DeskWindow desk;
  runtest::TempFolder folder;
  constexpr int kPages = 3;
  ASSERT_NO_FATAL_FAILURE(MakeDocument(folder.File(L"a.xdw"), kPages));
  ASSERT_NO_FATAL_FAILURE(MakeDocument(folder.File(L"b.xdw"), 1));
  testkit::Hold secondPage;
  testkit::Faults faults(secondPage.Entry("XDW_GetPageInformation", 2));
  runtest::ProgressRun run;
  run.owner = desk.hwnd();
  run.fileNames = {L"a.xdw", L"b.xdw"};
  run.folder = folder.path().c_str();
  {
    runtest::ToolkitThread thread(runtest::RunProgressDialog, &run);
    HWND progress = SplitChosen(thread);
    ASSERT_TRUE(progress);
    ASSERT_TRUE(secondPage.WaitUntilHeld(thread.handle()));
    EXPECT_TRUE(uitest::WaitUntil([&] { return BarPosition(progress) == 100 / kPages; }))
        << "bar at " << BarPosition(progress) << " after the first page";
    EXPECT_TRUE(uitest::ClickAndWaitUntilTaken(progress, IDCANCEL));
    ASSERT_EQ(WaitForSingleObject(run.cancelEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    // The page under way is still held: the user sees the run going on.
    EXPECT_FALSE(uitest::WaitForWindowGone(progress, kStillOpenMs))
        << "the dialog went while the page under way still ran";
    EXPECT_TRUE(IsWindowVisible(progress));
    EXPECT_FALSE(IsWindowEnabled(desk.hwnd())) << "the desk was given back while the page ran";
    secondPage.Release();
    EXPECT_TRUE(thread.Join());
  }
  EXPECT_EQ(run.result, IDCANCEL);
  EXPECT_TRUE(IsWindowEnabled(desk.hwnd())) << "the desk is given back once the dialog has gone";
  EXPECT_EQ(XdwTest_CallCount("XDW_DeletePage"), 2) << "the page under way is finished, no other";
  EXPECT_EQ(XdwTest_CallCount("XDW_SaveDocument"), 0);
  EXPECT_EQ(XdwTest_CallCount("XDW_OpenDocumentHandle"), 1);
  EXPECT_EQ(folder.List(), (std::vector<std::wstring>{L"a.xdw", L"b.xdw"}));
  EXPECT_TRUE(WorkFilesGone());
}

// Cancel after the first document's last page, while it is being saved or just before
// its move: that document is finished with its output; the second is never copied or
// opened, gets no output, and no message shows.
TEST(Run, CancelDuringTheFirstDocumentsSaveOrMoveStartsNoOtherDocument) {
  const struct {
    const char* what;
    const char* heldCall;
  } cases[] = {
      {"during the save", "XDW_SaveDocument"},
      {"after the close, before the move", "XDW_CloseDocumentHandle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    runtest::DeskWindow desk;
    runtest::TempFolder folder;
    ASSERT_NO_FATAL_FAILURE(MakeDocument(folder.File(L"a.xdw"), 1));
    ASSERT_NO_FATAL_FAILURE(MakeDocument(folder.File(L"b.xdw"), 1));
    testkit::Hold firstDocument;
    testkit::Faults faults(firstDocument.Entry(c.heldCall, 1));
    runtest::ProgressRun run;
    run.owner = desk.hwnd();
    run.fileNames = {L"a.xdw", L"b.xdw"};
    run.folder = folder.path().c_str();
    uitest::MessageBoxSeen box;
    bool boxShown = false;
    {
      runtest::ToolkitThread thread(runtest::RunProgressDialog, &run);
      HWND progress = SplitChosen(thread);
      ASSERT_TRUE(progress);
      ASSERT_TRUE(firstDocument.WaitUntilHeld(thread.handle()));
      EXPECT_TRUE(uitest::ClickAndWaitUntilTaken(progress, IDCANCEL));
      ASSERT_EQ(WaitForSingleObject(run.cancelEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
      firstDocument.Release();
      // No message may come: the wait ends with the run, or with a box, answered then.
      boxShown = uitest::WaitForMessageBox(&box, thread.Brings(nullptr));
      if (boxShown) uitest::AnswerMessageBox(&box);
      EXPECT_TRUE(thread.Join());
    }
    EXPECT_FALSE(boxShown) << testkit::ToSystemCodePage(box.caption + L": " + box.text);
    EXPECT_EQ(run.result, IDCANCEL);
    EXPECT_EQ(XdwTest_CallCount("XDW_OpenDocumentHandle"), 1) << "the second document was opened";
    EXPECT_EQ(folder.List(), (std::vector<std::wstring>{L"a-A3分割.xdw", L"a.xdw", L"b.xdw"}));
    EXPECT_EQ(PageCount(Output(folder, L"a")), 2);
    EXPECT_TRUE(WorkFilesGone());
    EXPECT_EQ(XdwTest_OpenHandleCount(), 0);
  }
}

TEST(Run, FailureMessageAnsweredWhileCancelWaitsLetsBothEnd) {
  runtest::DeskWindow desk;
  runtest::TempFolder folder;
  ASSERT_NO_FATAL_FAILURE(MakeDocument(folder.File(L"a.xdw"), 1));
  ASSERT_NO_FATAL_FAILURE(MakeDocument(folder.File(L"b.xdw"), 1));
  testkit::Faults faults("XDW_SaveDocument#1=-7");
  runtest::ProgressRun run;
  run.owner = desk.hwnd();
  run.fileNames = {L"a.xdw", L"b.xdw"};
  run.folder = folder.path().c_str();
  uitest::MessageBoxSeen box;
  {
    runtest::ToolkitThread thread(runtest::RunProgressDialog, &run);
    HWND progress = SplitChosen(thread);
    ASSERT_TRUE(progress);
    ASSERT_TRUE(uitest::WaitForMessageBox(&box, thread.Brings("the save's failure message")));
    EXPECT_EQ(box.owner, progress);
    // Cancel while the worker is held by its message box; the dialog's thread now waits.
    uitest::ClickButton(progress, IDCANCEL);
    ASSERT_TRUE(uitest::WaitUntil(
        [&] { return WaitForSingleObject(run.cancelEvent, 0) == WAIT_OBJECT_0; }));
    ASSERT_TRUE(uitest::AnswerMessageBox(&box));
    EXPECT_TRUE(thread.Join()) << "the dialog and the worker wait for each other";
  }
  EXPECT_EQ(run.result, IDCANCEL);
  EXPECT_EQ(XdwTest_CallCount("XDW_OpenDocumentHandle"), 1);
  EXPECT_EQ(folder.List(), (std::vector<std::wstring>{L"a.xdw", L"b.xdw"}));
  EXPECT_TRUE(WorkFilesGone());
}

// One run of two documents on the command thread, answered with OK; returns once the
// command thread has ended and its thread object is gone.
void RunTwoDocuments(const runtest::DeskWindow& desk, const runtest::TempFolder& folder) {
  ASSERT_NO_FATAL_FAILURE(MakeDocument(folder.File(L"a.xdw"), 1, 1));
  ASSERT_NO_FATAL_FAILURE(MakeDocument(folder.File(L"b.xdw"), 2));
  runtest::ToolkitThread thread(CommandThreadProc,
                                runtest::NewJob(desk.hwnd(), folder.path(), {L"a.xdw", L"b.xdw"}));
  ASSERT_TRUE(ChooseSplit(false, thread));
  EXPECT_TRUE(thread.Join());
}

TEST(Run, TwoDocumentsOnTheCommandThreadEndWithBothOutputsOneRefreshAndNothingLeft) {
  runtest::DeskWindow desk;
  testkit::Faults none("");
  {
    // The system keeps objects it makes on first use: a first run takes them.
    runtest::TempFolder warmUp(L"warmup");
    RunTwoDocuments(desk, warmUp);
  }
  uitest::Pump(50);
  const int refreshBefore = desk.refreshKeys();
  runtest::TempFolder folder;
  const uitest::ProcessCounts before = uitest::CountProcessObjects();
  RunTwoDocuments(desk, folder);
  EXPECT_EQ(RefreshKeysAfterTheRun(desk) - refreshBefore, 1);
  EXPECT_FALSE(desk.refreshWhileProgressOpen());
  EXPECT_EQ(folder.List(), (std::vector<std::wstring>{L"a-A3分割.xdw", L"a.xdw",
                                                      L"b-A3分割.xdw", L"b.xdw"}));
  EXPECT_EQ(PageCount(Output(folder, L"a")), 3);
  EXPECT_EQ(PageCount(Output(folder, L"b")), 4);
  EXPECT_EQ(XdwTest_OpenHandleCount(), 0);
  EXPECT_TRUE(WorkFilesGone());
  EXPECT_EQ(uitest::CountProcessObjects(), before);
}

}  // namespace

namespace {

// The progress dialog of this process other than `other`.
HWND WaitForOtherProgress(HWND other, const runtest::ToolkitThread& run) {
  HWND found = nullptr;
  uitest::WaitUntil([&] {
    for (HWND w = FindWindowExW(nullptr, nullptr, kDialogClass, kProgressCaption); w;
         w = FindWindowExW(nullptr, w, kDialogClass, kProgressCaption)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (w != other && pid == GetCurrentProcessId() && IsWindowVisible(w)) found = w;
    }
    return found != nullptr;
  }, run.Brings("the second run's progress dialog"));
  return found;
}

// Two runs at once in one process, each with its own cancel event: the first is held in
// its second page, so it holds the work copy; Cancel of the second (which has to wait
// for that work copy) stops only the second, and the first goes on to its output.
TEST(Run, CancelOfTheSecondOfTwoOverlappingRunsStopsOnlyIt) {
  runtest::DeskWindow desk;
  runtest::TempFolder first(L"first"), second(L"second");
  constexpr int kPages = 2;
  ASSERT_NO_FATAL_FAILURE(MakeDocument(first.File(L"a.xdw"), kPages));
  ASSERT_NO_FATAL_FAILURE(MakeDocument(second.File(L"b.xdw"), 1));
  testkit::Hold firstRun;
  testkit::Faults faults(firstRun.Entry("XDW_GetPageInformation", 2));
  {
    runtest::ToolkitThread runA(CommandThreadProc, runtest::NewJob(desk.hwnd(), first.path(), {L"a.xdw"}));
    HWND progressA = SplitChosen(runA);
    ASSERT_TRUE(progressA);
    ASSERT_TRUE(firstRun.WaitUntilHeld(runA.handle()));
    runtest::ToolkitThread runB(CommandThreadProc, runtest::NewJob(desk.hwnd(), second.path(), {L"b.xdw"}));
    HWND progressB = WaitForOtherProgress(progressA, runB);
    ASSERT_TRUE(progressB);
    ASSERT_TRUE(ChooseSplit(false, runB));
    uitest::ClickButton(progressB, IDCANCEL);
    EXPECT_TRUE(runB.Join());
    EXPECT_TRUE(IsWindow(progressA)) << "the first run ended with the second";
    firstRun.Release();
    EXPECT_TRUE(runA.Join());
  }
  EXPECT_EQ(XdwTest_CallCount("XDW_OpenDocumentHandle"), 1) << "the second run opened a document";
  EXPECT_EQ(first.List(), (std::vector<std::wstring>{L"a-A3分割.xdw", L"a.xdw"}));
  EXPECT_EQ(PageCount(Output(first, L"a")), 2 * kPages);
  EXPECT_EQ(second.List(), (std::vector<std::wstring>{L"b.xdw"}));
  EXPECT_TRUE(WorkFilesGone());
  EXPECT_EQ(XdwTest_OpenHandleCount(), 0);
}

// A quit message ends the progress dialog's modal loop while its worker is in the
// second page: the dialog and the job are not freed before the worker has stopped, the
// desk's refresh key comes only after the worker's end, and nothing of the unfinished
// document is left.
TEST(Run, AQuitMessageDuringTheWorkStopsTheWorkerBeforeTheDialogGoesAndTheRefresh) {
  runtest::DeskWindow desk;
  runtest::TempFolder folder;
  constexpr int kPages = 3;
  ASSERT_NO_FATAL_FAILURE(MakeDocument(folder.File(L"a.xdw"), kPages));
  testkit::Hold secondPage;
  testkit::Faults faults(secondPage.Entry("XDW_GetPageInformation", 2));
  {
    runtest::ToolkitThread thread(CommandThreadProc, runtest::NewJob(desk.hwnd(), folder.path(), {L"a.xdw"}));
    HWND progress = SplitChosen(thread);
    ASSERT_TRUE(progress);
    ASSERT_TRUE(secondPage.WaitUntilHeld(thread.handle()));
    UniqueHandle cancel(runtest::DuplicateCancelEvent(progress));
    ASSERT_TRUE(cancel);
    PostThreadMessageW(GetWindowThreadProcessId(progress, nullptr), WM_QUIT, 0, 0);
    // The dialog, on its way out, stops the worker before anything of the run goes.
    EXPECT_TRUE(uitest::WaitUntil([&] { return WaitForSingleObject(cancel.get(), 0) == WAIT_OBJECT_0; }))
        << "the worker was not stopped";
    cancel.reset();
    // The modal loop is over and the worker still held: a key posted by now is in the
    // desk's queue, and this takes it.
    uitest::Pump(0);
    EXPECT_EQ(desk.refreshKeys(), 0) << "F5 before the worker's end";
    secondPage.Release();
    EXPECT_TRUE(thread.Join());
  }
  EXPECT_EQ(XdwTest_CallCount("XDW_DeletePage"), 2) << "the page under way is finished, no other";
  EXPECT_EQ(XdwTest_CallCount("XDW_SaveDocument"), 0);
  EXPECT_EQ(folder.List(), (std::vector<std::wstring>{L"a.xdw"}));
  EXPECT_TRUE(WorkFilesGone());
  EXPECT_EQ(XdwTest_OpenHandleCount(), 0);
  EXPECT_EQ(RefreshKeysAfterTheRun(desk), 1);
}

}  // namespace
