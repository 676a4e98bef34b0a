// Whole runs of the command through desk.exe, on a temporary folder of generated
// documents: unattended, what the desk sees (message boxes, the result, the F5) and what
// is left in the folder afterwards; by hand, the desk window driven as a person would.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "desk_run.h"
#include "documents.h"
#include "uitest.h"

namespace {

using PageSizes = std::vector<std::pair<int, int>>;

const PageSizes kA4Halves = {{21000, 29700}, {21000, 29700}};

using testkit::TempFolder;

// A document made by the document tool from page descriptions such as "A3L@100".
void MakeDocument(const std::wstring& path, const std::vector<std::string>& pages) {
  testkit::MakeDocumentThroughTool(testkit::ToSystemCodePage(path), pages);
}

void MakeTextFile(const std::wstring& path) {
  ASSERT_FALSE(testkit::Exists(path));
  ASSERT_TRUE(testkit::WriteFileBytes(path, "not a document\n"));
}

// The page sizes of a document, as the document tool reports them.
PageSizes SizesOf(const std::wstring& path) {
  PageSizes sizes;
  for (const testkit::PageFacts& page : testkit::PagesThroughTool(testkit::ToSystemCodePage(path)))
    sizes.emplace_back(page.width, page.height);
  return sizes;
}

// The lines of `text` that start with `prefix`.
int CountLines(const std::string& text, const std::string& prefix) {
  int n = 0;
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    if (text.compare(at, prefix.size(), prefix) == 0) ++n;
    if (text.find('\n', at) == std::string::npos) break;
  }
  return n;
}

PageSizes Concat(std::initializer_list<PageSizes> parts) {
  PageSizes all;
  for (const PageSizes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<std::wstring> DeskArgs(const TempFolder& folder,
                                   const std::vector<std::wstring>& items,
                                   const std::vector<std::wstring>& more = {}) {
  std::vector<std::wstring> args = {L"--plugin", testkit::ProgramFolder() + L"\\Twinleaf.dll", L"--folder",
                                    folder.path(), L"--timeout", L"120", L"--run"};
  args.insert(args.end(), items.begin(), items.end());
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

using uitest::WaitForWindowOf;

}  // namespace

TEST(DeskRun, TheHostSeesTheCommandAndBothIcons) {
  TempFolder folder;
  const DeskRun run = RunDesk(DeskArgs(folder, {}));
  EXPECT_TRUE(run.Has(L"initialize: 1")) << run.Text();
  EXPECT_TRUE(run.Has(L"command: A3ページの分割 (15 bytes)")) << run.Text();
  EXPECT_TRUE(run.Has(L"icon large: 32x32")) << run.Text();
  EXPECT_TRUE(run.Has(L"icon small: 16x16")) << run.Text();
  EXPECT_TRUE(run.Has(L"executable: 1")) << run.Text();
}

TEST(DeskRun, SelectionsWithoutDocumentsShowTheNotice) {
  const std::vector<std::vector<std::wstring>> selections = {
      {},
      {L"b.txt", L"d.xbd", L"e.xdw.bak"},
  };
  for (const auto& items : selections) {
    TempFolder folder;
    MakeTextFile(folder.File(L"b.txt"));
    const DeskRun run = RunDesk(DeskArgs(folder, items));
    EXPECT_EQ(run.exitCode, 0u) << run.Text();
    EXPECT_EQ(run.Starting(L"message box").size(), 1u) << run.Text();
    EXPECT_TRUE(run.Has(L"message box [desk] 通知: 選択範囲に文書がありません。"))
        << run.Text();
    EXPECT_TRUE(run.Has(L"result: 0")) << run.Text();
    EXPECT_EQ(run.Count(L"F5"), 0) << run.Text();
    EXPECT_TRUE(run.Starting(L"split-method").empty()) << run.Text();
  }
}

// The documents picked out of the selection are split in name order beside their
// sources; a cancelled choice leaves nothing new. Every run ends with one F5.
TEST(DeskRun, RunsOnTheSelectedDocuments) {
  const PageSizes a = {{42000, 29700}, {21000, 29700}, {29700, 42000}};
  const PageSizes c = {{42000, 29700}};
  const PageSizes aSplit = Concat({kA4Halves, {{21000, 29700}}, {{29700, 21000}, {29700, 21000}}});
  const struct {
    const wchar_t* answer;
    bool outputs;
  } cases[] = {{L"centre", true}, {L"larger", true}, {L"cancel", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.answer);
    TempFolder folder;
    MakeDocument(folder.File(L"a.xdw"), {"A3L@100", "A4P@100", "A3P@100"});
    MakeDocument(folder.File(L"c.XDW"), {"A3L@100"});
    MakeTextFile(folder.File(L"b.txt"));
    const DeskRun run = RunDesk(
        DeskArgs(folder, {L"a.xdw", L"b.txt", L"c.XDW"}, {L"--answer", k.answer, L"--timing"}));
    EXPECT_EQ(run.exitCode, 0u) << run.Text();
    EXPECT_TRUE(run.Has(L"result: 1")) << run.Text();
    EXPECT_EQ(run.Count(L"F5"), 1) << run.Text();
    EXPECT_TRUE(run.Has(std::wstring(L"split-method dialog answered: ") + k.answer))
        << run.Text();
    EXPECT_TRUE(run.Starting(L"message box").empty()) << run.Text();
    EXPECT_EQ(run.Starting(L"elapsed ms: ").size(), 1u) << run.Text();

    EXPECT_EQ(SizesOf(folder.File(L"a.xdw")), a) << "the source is only read";
    EXPECT_EQ(SizesOf(folder.File(L"c.XDW")), c);
    if (k.outputs) {
      EXPECT_EQ(folder.List(), (std::vector<std::wstring>{L"a-A3分割.xdw", L"a.xdw", L"b.txt",
                                                            L"c-A3分割.XDW", L"c.XDW"}));
      EXPECT_EQ(SizesOf(folder.File(L"a-A3分割.xdw")), aSplit);
      EXPECT_EQ(SizesOf(folder.File(L"c-A3分割.XDW")), kA4Halves);
    } else {
      EXPECT_EQ(folder.List(), (std::vector<std::wstring>{L"a.xdw", L"b.txt", L"c.XDW"}));
    }
  }
}

// How long a dialog that must stay is watched for going: one that went at once would
// have gone long before on an idle machine (a busy one may hide such a fault, but never
// fails a dialog that stays).
constexpr DWORD kStillOpenMs = 500;

// Cancel while the first of two documents is in its second page (held there until the
// desk has pressed Cancel): the dialog stays, and the desk disabled, while that page is
// under way; that page is finished, no other, no output for either, and the run still
// ends with one F5.
TEST(DeskRun, CancelDuringTheWorkLeavesNoOutput) {
  TempFolder folder;
  MakeDocument(folder.File(L"a.xdw"), {"A3L@100", "A3L@100", "A3L@100"});
  MakeDocument(folder.File(L"b.xdw"), {"A3L@100"});
  const std::wstring journal = testkit::ScratchPath(L"twinleaf-desk-journal-");
  testkit::Hold secondPage;
  ChildProcess desk;
  ASSERT_TRUE(desk.Start(L"desk.exe", DeskArgs(folder, {L"b.xdw", L"a.xdw"}, {L"--cancel-after", L"1"}),
                         {"XDWAPI_FAULTS=" + secondPage.Entry("XDW_GetPageInformation", 2),
                          "XDWAPI_JOURNAL=" + testkit::ToSystemCodePage(journal)}));
  // Found as soon as the desk has seen it, before the press can have ended it.
  EXPECT_TRUE(desk.WaitForLine(L"progress dialog shown"));
  const HWND progress =
      WaitForWindowOf(desk.ProcessId(), L"#32770", L"分割処理中", desk.Brings("the progress dialog"));
  const HWND deskWindow = WaitForWindowOf(desk.ProcessId(), L"TwinleafDesk", nullptr,
                                          desk.Brings("the desk window"));
  EXPECT_TRUE(secondPage.WaitUntilHeld(desk.Handle()));
  // The desk prints this once the dialog has taken the press.
  EXPECT_TRUE(desk.WaitForLine(L"progress dialog: Cancel pressed after 1 moves"));
  EXPECT_FALSE(uitest::WaitForWindowGone(progress, kStillOpenMs))
      << "the dialog went while the page under way still ran";
  EXPECT_FALSE(IsWindowEnabled(deskWindow)) << "the desk was given back while the page ran";
  secondPage.Release();
  const DeskRun run = desk.Finish();
  const std::string calls = testkit::FileBytes(journal);
  DeleteFileW(journal.c_str());

  EXPECT_EQ(run.exitCode, 0u) << run.Text();
  EXPECT_TRUE(run.Has(L"result: 1")) << run.Text();
  EXPECT_EQ(run.Starting(L"progress dialog: Cancel pressed after ").size(), 1u) << run.Text();
  EXPECT_EQ(run.Count(L"F5"), 1) << run.Text();
  EXPECT_EQ(folder.List(), (std::vector<std::wstring>{L"a.xdw", L"b.xdw"}));
  EXPECT_EQ(CountLines(calls, "XDW_DeletePage "), 2) << "the page under way is finished, no other\n"
                                                     << calls;
  EXPECT_EQ(CountLines(calls, "XDW_SaveDocument "), 0) << calls;
}

// A timer that cannot be set (every SetTimer of the plug-in fails, through the fault
// plan on its imports): with the first document held in its second page, the bar has
// moved for the first; Cancel, clicked as a user does, stops the run after that page,
// with no output and one close without a save; without a click the dialog closes by
// itself once the worker has ended. Each run ends with one F5.
TEST(DeskRun, WithoutItsTimerTheDialogMovesTakesCancelAndClosesByItself) {
  const struct {
    const char* what;
    bool cancel;
  } cases[] = {{"no click", false}, {"Cancel clicked", true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    TempFolder folder;
    MakeDocument(folder.File(L"a.xdw"), {"A3L@100", "A3L@100", "A3L@100"});
    MakeDocument(folder.File(L"b.xdw"), {"A3L@100"});
    const std::wstring journal = testkit::ScratchPath(L"twinleaf-desk-journal-");
    testkit::Hold secondPage;
    std::vector<std::wstring> more = {L"--hook", testkit::ProgramFolder() + L"\\importfaults.dll"};
    if (k.cancel) more.insert(more.end(), {L"--cancel-after", L"1"});
    ChildProcess desk;
    ASSERT_TRUE(desk.Start(L"desk.exe", DeskArgs(folder, {L"a.xdw", L"b.xdw"}, more),
                           {"XDWAPI_FAULTS=" + secondPage.Entry("XDW_GetPageInformation", 2),
                            "XDWAPI_JOURNAL=" + testkit::ToSystemCodePage(journal),
                            "TWINLEAF_IMPORT_FAULTS=SetTimer#1-100=ERROR_NOT_ENOUGH_MEMORY"}));
    EXPECT_TRUE(secondPage.WaitUntilHeld(desk.Handle()));
    if (k.cancel) {
      // The desk clicks once it has seen the bar move, and prints this once the dialog has
      // taken the click. Nothing else is asked of the dialog meanwhile: a message sent to
      // it could wake a loop that sleeps through its posted progress.
      EXPECT_TRUE(desk.WaitForLine(L"progress dialog: Cancel pressed after 1 moves"));
    } else {
      const HWND progress = WaitForWindowOf(desk.ProcessId(), L"#32770", L"分割処理中",
                                            desk.Brings("the progress dialog"));
      ASSERT_NE(progress, nullptr);
      const HWND bar = GetDlgItem(progress, 21000);
      EXPECT_TRUE(uitest::WaitUntil([&] { return SendMessageW(bar, PBM_GETPOS, 0, 0) == 33; }))
          << "bar at " << SendMessageW(bar, PBM_GETPOS, 0, 0) << " after the first page";
    }
    secondPage.Release();
    const DeskRun run = desk.Finish();
    const std::string calls = testkit::FileBytes(journal);
    DeleteFileW(journal.c_str());

    EXPECT_EQ(run.exitCode, 0u) << run.Text();
    EXPECT_EQ(run.Starting(L"hook: ").size(), 1u) << run.Text();
    EXPECT_TRUE(run.Starting(L"message box").empty()) << run.Text();
    EXPECT_EQ(run.Starting(L"progress dialog closed after ").size(), 1u) << run.Text();
    EXPECT_EQ(run.Count(L"F5"), 1) << run.Text();
    if (k.cancel) {
      EXPECT_EQ(folder.List(), (std::vector<std::wstring>{L"a.xdw", L"b.xdw"}));
      EXPECT_EQ(CountLines(calls, "XDW_DeletePage "), 2) << "the page under way is finished, no other\n"
                                                         << calls;
      EXPECT_EQ(CountLines(calls, "XDW_CloseDocumentHandle "), 1) << calls;
      EXPECT_EQ(CountLines(calls, "XDW_SaveDocument "), 0) << calls;
    } else {
      EXPECT_EQ(folder.List(), (std::vector<std::wstring>{L"a-A3分割.xdw", L"a.xdw",
                                                            L"b-A3分割.xdw", L"b.xdw"}));
      EXPECT_EQ(SizesOf(folder.File(L"a-A3分割.xdw")), Concat({kA4Halves, kA4Halves, kA4Halves}));
      EXPECT_EQ(CountLines(calls, "XDW_SaveDocument "), 2) << calls;
    }
  }
}

// A thread that cannot be started (the plug-in's CreateThread failed through the fault
// plan on its imports): the command thread, the first, is reported to the desk and no run
// starts; the worker, the second, is reported in a box owned by the progress dialog, which
// never shows, and the run still ends with one F5. No document is touched either way.
TEST(DeskRun, AThreadThatCannotStartIsReported) {
  const struct {
    const char* plan;
    const wchar_t* box;
    const wchar_t* result;
    int refreshKeys;
  } cases[] = {
      {"CreateThread#1=ERROR_NOT_ENOUGH_MEMORY", L"message box [desk] エラー: 処理に失敗しました。",
       L"result: 0", 0},
      {"CreateThread#2=ERROR_NOT_ENOUGH_MEMORY",
       L"message box [other] エラー: 分割処理を開始できませんでした。", L"result: 1", 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.plan);
    TempFolder folder;
    MakeDocument(folder.File(L"a.xdw"), {"A3L@100"});
    const std::string bytes = testkit::FileBytes(folder.File(L"a.xdw"));
    ChildProcess desk;
    ASSERT_TRUE(desk.Start(L"desk.exe",
                           DeskArgs(folder, {L"a.xdw"},
                                    {L"--hook", testkit::ProgramFolder() + L"\\importfaults.dll"}),
                           {std::string("TWINLEAF_IMPORT_FAULTS=") + k.plan}));
    const DeskRun run = desk.Finish();

    EXPECT_EQ(run.exitCode, 0u) << run.Text();
    EXPECT_EQ(run.Starting(L"hook: ").size(), 1u) << run.Text();
    EXPECT_TRUE(run.Has(k.result)) << run.Text();
    EXPECT_EQ(run.Starting(L"message box").size(), 1u) << run.Text();
    EXPECT_TRUE(run.Has(k.box)) << run.Text();
    EXPECT_TRUE(run.Starting(L"progress dialog").empty()) << run.Text();
    EXPECT_TRUE(run.Starting(L"split-method").empty()) << run.Text();
    EXPECT_EQ(run.Count(L"F5"), k.refreshKeys) << run.Text();
    EXPECT_EQ(folder.List(), std::vector<std::wstring>{L"a.xdw"});
    EXPECT_EQ(testkit::FileBytes(folder.File(L"a.xdw")), bytes);
  }
}

// A document that is not there fails in the document work: its message box is owned by
// the progress dialog, and the run still ends with one F5.
TEST(DeskRun, AMissingDocumentIsReportedAndTheRunEnds) {
  TempFolder folder;
  const DeskRun run = RunDesk(DeskArgs(folder, {L"missing.xdw"}));
  EXPECT_EQ(run.exitCode, 0u) << run.Text();
  EXPECT_TRUE(run.Has(L"result: 1")) << run.Text();
  const auto boxes = run.Starting(L"message box [progress] エラー: ");
  EXPECT_EQ(boxes.size(), 1u) << run.Text();
  EXPECT_EQ(run.Count(L"F5"), 1) << run.Text();
  EXPECT_TRUE(folder.List().empty());
}

// --temp gives the run its temporary folder: the work files go there and are gone after
// the run; a folder that is not there stops the run before the work copy, as one that
// cannot be obtained.
TEST(DeskRun, TheWorkFilesGoToTheTemporaryFolderGiven) {
  const struct {
    bool exists;
    const wchar_t* message;  // null: no message box
  } cases[] = {
      {true, nullptr},
      {false, L"message box [progress] エラー: 作業用フォルダ名を取得出来ませんでした。処理を中断します。"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.exists ? "folder there" : "folder missing");
    TempFolder folder;
    TempFolder temp;
    MakeDocument(folder.File(L"a.xdw"), {"A3L@100"});
    const std::wstring tempPath = k.exists ? temp.path() : temp.File(L"missing");
    const DeskRun run = RunDesk(DeskArgs(folder, {L"a.xdw"}, {L"--temp", tempPath}));
    EXPECT_EQ(run.exitCode, 0u) << run.Text();
    EXPECT_EQ(run.Count(L"F5"), 1) << run.Text();
    if (k.message) {
      EXPECT_TRUE(run.Has(k.message)) << run.Text();
      EXPECT_EQ(folder.List(), std::vector<std::wstring>{L"a.xdw"});
    } else {
      EXPECT_TRUE(run.Starting(L"message box").empty()) << run.Text();
      EXPECT_EQ(SizesOf(folder.File(L"a-A3分割.xdw")), kA4Halves);
    }
    EXPECT_TRUE(temp.List().empty());
  }
}

namespace {

int ListIndex(HWND list, const std::wstring& name) {
  const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    wchar_t text[MAX_PATH] = {};
    SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
    if (name == text) return i;
  }
  return -1;
}

}  // namespace

// A person selects a file that is no document and runs the command from the button:
// the notice is owned by the desk window; F5 then shows a file added meanwhile.
TEST(DeskWindow, RunsTheCommandOnTheSelectionAndRefreshesOnF5) {
  TempFolder folder;
  MakeTextFile(folder.File(L"b.txt"));
  MakeDocument(folder.File(L"a.xdw"), {"A4P@50"});
  ChildProcess desk;
  ASSERT_TRUE(desk.Start(L"desk.exe", {L"--plugin", testkit::ProgramFolder() + L"\\Twinleaf.dll",
                                       L"--folder", folder.path()}));
  const HWND window =
      WaitForWindowOf(desk.ProcessId(), L"TwinleafDesk", nullptr, desk.Brings("the desk window"));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(uitest::WindowText(window), L"Desk - " + folder.path());
  const HWND list = GetDlgItem(window, 100);
  const HWND button = GetDlgItem(window, 102);
  EXPECT_EQ(uitest::WindowText(button), L"A3ページの分割");
  EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 2);

  const int txt = ListIndex(list, L"b.txt");
  ASSERT_GE(txt, 0);
  SendMessageW(list, LB_SETSEL, TRUE, txt);
  EXPECT_TRUE(uitest::ClickButton(window, 102));
  const HWND box =
      WaitForWindowOf(desk.ProcessId(), L"#32770", L"通知", desk.Brings("the notice"));
  ASSERT_NE(box, nullptr) << "no notice";
  EXPECT_EQ(GetWindow(box, GW_OWNER), window);
  EXPECT_EQ(uitest::ControlText(box, 0xFFFF), L"選択範囲に文書がありません。");
  uitest::ClickButton(box, IDOK);
  EXPECT_TRUE(uitest::WaitUntil([&] { return !IsWindow(box); }));

  MakeTextFile(folder.File(L"new.txt"));
  PostMessageW(window, WM_KEYDOWN, VK_F5, 0);
  EXPECT_TRUE(uitest::WaitUntil([&] { return ListIndex(list, L"new.txt") >= 0; }));
  PostMessageW(window, WM_CLOSE, 0, 0);

  const DeskRun run = desk.Finish(60000);
  EXPECT_EQ(run.exitCode, 0u) << run.Text();
  EXPECT_TRUE(run.Has(L"result: 0")) << run.Text();
  EXPECT_EQ(run.Count(L"F5"), 1) << run.Text();
}

// A host may free the plug-in at any time, also while a run is under way: the run's
// threads keep the library loaded until they end, and give it back as they do, holding
// nothing more afterwards than a run without the unload.
TEST(DeskRun, FreeingThePluginDuringARunLetsTheRunFinishAndLeavesNothingMore) {
  std::vector<std::wstring> left;
  for (bool unload : {false, true}) {
    SCOPED_TRACE(unload ? "unloaded during the run" : "kept loaded");
    TempFolder folder;
    TempFolder temp;
    MakeDocument(folder.File(L"plan.xdw"), {"A3L@150", "A3L@150", "A3L@150", "A3L@150"});
    std::vector<std::wstring> more = {L"--timing"};
    if (unload) more.push_back(L"--unload-during-run");
    DeskRun run;
    {
      const testkit::TempPathOverride workFolder(temp.path() + L"\\");
      run = RunDesk(DeskArgs(folder, {L"plan.xdw"}, more));
    }

    EXPECT_EQ(run.exitCode, 0u) << run.Text();
    EXPECT_TRUE(run.Has(L"result: 1")) << run.Text();
    EXPECT_EQ(run.Count(L"F5"), 1) << run.Text();
    if (unload) {
      EXPECT_TRUE(run.Has(L"can finalize: 1")) << run.Text();
      EXPECT_TRUE(run.Has(L"finalize: 1")) << run.Text();
      EXPECT_TRUE(run.Has(L"unloaded")) << run.Text();
      EXPECT_TRUE(run.Has(L"plug-in after the run: unloaded")) << run.Text();
    }
    EXPECT_EQ(folder.List(), (std::vector<std::wstring>{L"plan-A3分割.xdw", L"plan.xdw"}));
    EXPECT_EQ(SizesOf(folder.File(L"plan-A3分割.xdw")),
              Concat({kA4Halves, kA4Halves, kA4Halves, kA4Halves}));
    EXPECT_EQ(temp.List(), std::vector<std::wstring>{}) << "work files left behind";
    const std::vector<std::wstring> counts = run.Starting(L"left by the run: ");
    ASSERT_EQ(counts.size(), 1u) << run.Text();
    left.push_back(counts[0]);
  }
  EXPECT_EQ(left[1], left[0]) << "handles, windows and threads left with the unload and without";
}

// A first run in a process leaves what it sets up once for it; a second run in the same
// process must leave nothing more: whatever it holds after its end is its own leak.
TEST(DeskRun, ARunAfterAWarmUpRunLeavesNothingInTheProcess) {
  TempFolder folder;
  TempFolder warmUp;
  TempFolder temp;
  MakeDocument(warmUp.File(L"warm.xdw"), {"A3L@100"});
  MakeDocument(folder.File(L"plan.xdw"), {"A3L@100", "A4P@100", "A3P@100:colour"});
  DeskRun run;
  {
    const testkit::TempPathOverride workFolder(temp.path() + L"\\");
    run = RunDesk(DeskArgs(folder, {L"plan.xdw"}, {L"--warm-up", warmUp.File(L"warm.xdw")}));
  }

  EXPECT_EQ(run.exitCode, 0u) << run.Text();
  EXPECT_EQ(run.Count(L"result: 1"), 2) << run.Text();
  EXPECT_EQ(run.Count(L"F5"), 2) << run.Text();
  EXPECT_EQ(run.Starting(L"left by the warm-up run: ").size(), 1u) << run.Text();
  EXPECT_TRUE(run.Has(L"left by the run: handles 0, windows 0, threads 0")) << run.Text();
  EXPECT_EQ(warmUp.List(), (std::vector<std::wstring>{L"warm-A3分割.xdw", L"warm.xdw"}));
  EXPECT_EQ(folder.List(), (std::vector<std::wstring>{L"plan-A3分割.xdw", L"plan.xdw"}));
  EXPECT_EQ(temp.List(), std::vector<std::wstring>{}) << "work files left behind";
}
