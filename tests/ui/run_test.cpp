// Whole runs on real documents through the document API stand-in: the split method
// reaching the new pages, a failing document, Cancel during the pages, a failure message
// answered while Cancel waits, and a complete run that leaves nothing behind.
#include "CommandJob.h"
#include "CommandThread.h"
#include "RunSignals.h"
#include "resource.h"
#include "run_fixture.h"
#include "xdwapi_testing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace {

using runtest::kChoiceCaption;
using runtest::kDialogClass;
using runtest::kProgressCaption;

constexpr int kA3Width = 42000, kA3Height = 29700;
constexpr int kA4Width = 21000, kA4Height = 29700;

std::string Narrow(const std::wstring& s) {
  const int n = WideCharToMultiByte(CP_ACP, 0, s.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_ACP, 0, s.c_str(), -1, &out[0], n, nullptr, nullptr);
  out.resize(n - 1);
  return out;
}

// Writes a document of `a3Pages` grey A3 landscape pages then `a4Pages` A4 portrait ones.
bool MakeDocument(const std::wstring& path, int a3Pages, int a4Pages = 0, int dpi = 100) {
  const std::string narrow = Narrow(path);
  if (XdwTest_CreateDocument(narrow.c_str()) != 0) return false;
  XDW_DOCUMENT_HANDLE doc = nullptr;
  XDW_OPEN_MODE mode{sizeof(XDW_OPEN_MODE), XDW_OPEN_EDIT, 1};
  if (XDW_OpenDocumentHandle(narrow.c_str(), &doc, &mode) != 0) return false;
  bool ok = true;
  for (int i = 0; i < a3Pages + a4Pages && ok; ++i) {
    const bool a3 = i < a3Pages;
    const int width = a3 ? kA3Width : kA4Width, height = a3 ? kA3Height : kA4Height;
    const int px = MulDiv(width, dpi, 2540), py = MulDiv(height, dpi, 2540);
    const int stride = (px + 3) & ~3;
    std::vector<unsigned char> pixels(static_cast<size_t>(stride) * py, 0xFF);
    for (int x = 0; x < px / 2; ++x) pixels[static_cast<size_t>(py / 2) * stride + x] = 0;
    XDWTEST_RASTER_PAGE raster{sizeof raster, width, height, dpi, 0, 0, px, py, stride,
                               pixels.data()};
    ok = XdwTest_InsertRasterPage(doc, i + 1, &raster) == 0;
  }
  ok = ok && XDW_SaveDocument(doc, nullptr) == 0;
  return XDW_CloseDocumentHandle(doc, nullptr) == 0 && ok;
}

int PageCount(const std::wstring& path) {
  const std::string narrow = Narrow(path);
  XDW_DOCUMENT_HANDLE doc = nullptr;
  XDW_OPEN_MODE mode{sizeof(XDW_OPEN_MODE), XDW_OPEN_EDIT, 1};
  if (XDW_OpenDocumentHandle(narrow.c_str(), &doc, &mode) != 0) return -1;
  XDW_DOCUMENT_INFO info{};
  info.size = sizeof info;
  const int got = XDW_GetDocumentInformation(doc, &info);
  XDW_CloseDocumentHandle(doc, nullptr);
  return got == 0 ? info.pageCount : -1;
}

std::wstring Output(const runtest::TempFolder& folder, const std::wstring& base) {
  return folder.File(base + L"-A3分割.xdw");
}

// Faults and call counts for one test; both are cleared again at the end.
class ApiFaults {
 public:
  explicit ApiFaults(const char* spec = "") { XdwTest_SetFaults(spec); }
  ~ApiFaults() { XdwTest_SetFaults(""); }
  ApiFaults(const ApiFaults&) = delete;
  ApiFaults& operator=(const ApiFaults&) = delete;
};

// The journal of the document calls of one test, in a file of its own.
class Journal {
 public:
  Journal() : path_(Narrow(runtest::TempPath(L"runtest-journal-" +
                                             std::to_wstring(GetCurrentProcessId()) + L".txt"))) {
    DeleteFileA(path_.c_str());
    XdwTest_SetJournal(path_.c_str());
  }
  ~Journal() {
    XdwTest_SetJournal(nullptr);
    DeleteFileA(path_.c_str());
  }
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  std::vector<std::string> Lines(const std::string& call) const {
    std::vector<std::string> lines;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);) {
      if (line.compare(0, call.size() + 1, call + " ") == 0) lines.push_back(line);
    }
    return lines;
  }

 private:
  std::string path_;
};

CommandJob* NewJob(HWND desk, const runtest::TempFolder& folder,
                   std::vector<CString> names) {
  auto* job = new CommandJob;
  job->fileNames = new std::vector<CString>(std::move(names));
  job->folder = new CString(folder.path().c_str());
  job->deskWindow = desk;
  return job;
}

// Answers the split-method dialog with OK, the box checked or not.
bool ChooseSplit(bool larger) {
  HWND choice = uitest::WaitForWindow(kChoiceCaption, kDialogClass);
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

LRESULT BarPosition(HWND progress) {
  return SendMessageW(GetDlgItem(progress, IDC_PROGRESS_BAR), PBM_GETPOS, 0, 0);
}

bool WorkFilesGone() {
  return !runtest::Exists(runtest::TempPath(L"Twinleaf.tmp")) &&
         !runtest::Exists(runtest::TempPath(L"dwPageSplitWork.tmp"));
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
  ASSERT_TRUE(MakeDocument(folder.File(L"a.xdw"), 1, 1));
  ASSERT_TRUE(MakeDocument(folder.File(L"b.xdw"), 1));
  Journal journal;
  ApiFaults none;
  {
    runtest::ToolkitThread thread(CommandThreadProc,
                                  NewJob(desk.hwnd(), folder, {L"a.xdw", L"b.xdw"}));
    ASSERT_TRUE(ChooseSplit(GetParam().larger));
    EXPECT_TRUE(thread.Join());
  }
  const std::vector<std::string> inserts =
      journal.Lines("XDW_CreateXdwFromImageFileAndInsertDocument");
  ASSERT_EQ(inserts.size(), 4u);
  const std::string zoom = " option.zoom=" + std::to_string(GetParam().zoom) + " ";
  for (const std::string& line : inserts) EXPECT_NE(line.find(zoom), std::string::npos) << line;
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
    ASSERT_TRUE(MakeDocument(folder.File(name), 1));
  }
  ApiFaults faults("XDW_SaveDocument#2=-7");
  uitest::MessageBoxSeen box;
  std::wstring ownerCaption;
  {
    runtest::ToolkitThread thread(CommandThreadProc,
                                  NewJob(desk.hwnd(), folder, {L"a.xdw", L"b.xdw", L"c.xdw"}));
    ASSERT_TRUE(ChooseSplit(false));
    ASSERT_TRUE(uitest::WaitForMessageBox(&box));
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
  EXPECT_TRUE(uitest::WaitUntil([&] { return desk.refreshKeys() > 0; }));
  uitest::Pump(20);
  EXPECT_EQ(desk.refreshKeys(), 1);
  EXPECT_FALSE(desk.refreshWhileProgressOpen());
}

TEST(Run, CancelDuringTheFirstDocumentsPagesLeavesNoOutputAndStartsNoOtherDocument) {
  runtest::DeskWindow desk;
  runtest::TempFolder folder;
  constexpr int kPages = 12;
  ASSERT_TRUE(MakeDocument(folder.File(L"a.xdw"), kPages, 0, 150));
  ASSERT_TRUE(MakeDocument(folder.File(L"b.xdw"), 1));
  ApiFaults none;
  runtest::ProgressRun run;
  run.owner = desk.hwnd();
  run.fileNames = {L"a.xdw", L"b.xdw"};
  run.folder = folder.path().c_str();
  {
    runtest::ToolkitThread thread(runtest::RunProgressDialog, &run);
    HWND progress = uitest::WaitForWindow(kProgressCaption, kDialogClass);
    ASSERT_TRUE(progress);
    ASSERT_TRUE(ChooseSplit(false));
    // The bar moves once the first page has been replaced: the pages are under way.
    ASSERT_TRUE(uitest::WaitUntil([&] { return BarPosition(progress) > 0; }));
    uitest::ClickButton(progress, IDCANCEL);
    EXPECT_TRUE(thread.Join());
  }
  EXPECT_EQ(run.result, IDCANCEL);
  EXPECT_EQ(XdwTest_CallCount("XDW_SaveDocument"), 0);
  const int replaced = XdwTest_CallCount("XDW_DeletePage");
  EXPECT_LT(replaced, kPages) << "the cancel came too late: " << replaced << " pages replaced";
  EXPECT_EQ(XdwTest_CallCount("XDW_OpenDocumentHandle"), 1);
  EXPECT_EQ(folder.List(), (std::vector<std::wstring>{L"a.xdw", L"b.xdw"}));
  EXPECT_TRUE(WorkFilesGone());
}

TEST(Run, FailureMessageAnsweredWhileCancelWaitsLetsBothEnd) {
  runtest::DeskWindow desk;
  runtest::TempFolder folder;
  ASSERT_TRUE(MakeDocument(folder.File(L"a.xdw"), 1));
  ASSERT_TRUE(MakeDocument(folder.File(L"b.xdw"), 1));
  ApiFaults faults("XDW_SaveDocument#1=-7");
  runtest::ProgressRun run;
  run.owner = desk.hwnd();
  run.fileNames = {L"a.xdw", L"b.xdw"};
  run.folder = folder.path().c_str();
  uitest::MessageBoxSeen box;
  {
    runtest::ToolkitThread thread(runtest::RunProgressDialog, &run);
    HWND progress = uitest::WaitForWindow(kProgressCaption, kDialogClass);
    ASSERT_TRUE(progress);
    ASSERT_TRUE(ChooseSplit(false));
    ASSERT_TRUE(uitest::WaitForMessageBox(&box));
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
  ASSERT_TRUE(MakeDocument(folder.File(L"a.xdw"), 1, 1));
  ASSERT_TRUE(MakeDocument(folder.File(L"b.xdw"), 2));
  runtest::ToolkitThread thread(CommandThreadProc,
                                NewJob(desk.hwnd(), folder, {L"a.xdw", L"b.xdw"}));
  ASSERT_TRUE(ChooseSplit(false));
  EXPECT_TRUE(thread.Join());
}

TEST(Run, TwoDocumentsOnTheCommandThreadEndWithBothOutputsOneRefreshAndNothingLeft) {
  runtest::DeskWindow desk;
  ApiFaults none;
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
  ASSERT_TRUE(uitest::WaitUntil([&] { return desk.refreshKeys() > refreshBefore; }));
  uitest::Pump(20);
  EXPECT_EQ(desk.refreshKeys() - refreshBefore, 1);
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
HWND WaitForOtherProgress(HWND other) {
  HWND found = nullptr;
  uitest::WaitUntil([&] {
    for (HWND w = FindWindowExW(nullptr, nullptr, kDialogClass, kProgressCaption); w;
         w = FindWindowExW(nullptr, w, kDialogClass, kProgressCaption)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (w != other && pid == GetCurrentProcessId() && IsWindowVisible(w)) found = w;
    }
    return found != nullptr;
  });
  return found;
}

// Waits for a run's progress dialog, answers its split-method dialog with OK and waits
// until the first page has been replaced; the progress dialog, or null.
HWND SplittingUnderWay() {
  HWND progress = uitest::WaitForWindow(kProgressCaption, kDialogClass);
  if (!progress || !ChooseSplit(false)) return nullptr;
  return uitest::WaitUntil([&] { return BarPosition(progress) > 0; }) ? progress : nullptr;
}

// Two runs at once in one process, each with its own cancel event: Cancel of the second
// (which waits for the first to let go of the work copy) stops only the second, and the
// first goes on to its output.
TEST(Run, CancelOfTheSecondOfTwoOverlappingRunsStopsOnlyIt) {
  runtest::DeskWindow desk;
  runtest::TempFolder first(L"first"), second(L"second");
  constexpr int kPages = 12;
  ASSERT_TRUE(MakeDocument(first.File(L"a.xdw"), kPages, 0, 150));
  ASSERT_TRUE(MakeDocument(second.File(L"b.xdw"), 1));
  ApiFaults none;
  {
    runtest::ToolkitThread runA(CommandThreadProc, NewJob(desk.hwnd(), first, {L"a.xdw"}));
    HWND progressA = SplittingUnderWay();
    ASSERT_TRUE(progressA);
    runtest::ToolkitThread runB(CommandThreadProc, NewJob(desk.hwnd(), second, {L"b.xdw"}));
    HWND progressB = WaitForOtherProgress(progressA);
    ASSERT_TRUE(progressB);
    ASSERT_TRUE(ChooseSplit(false));
    uitest::ClickButton(progressB, IDCANCEL);
    EXPECT_TRUE(runB.Join());
    EXPECT_TRUE(IsWindow(progressA)) << "the first run ended with the second";
    EXPECT_TRUE(runA.Join());
  }
  EXPECT_EQ(first.List(), (std::vector<std::wstring>{L"a-A3分割.xdw", L"a.xdw"}));
  EXPECT_EQ(PageCount(Output(first, L"a")), 2 * kPages);
  EXPECT_EQ(second.List(), (std::vector<std::wstring>{L"b.xdw"}));
  EXPECT_TRUE(WorkFilesGone());
  EXPECT_EQ(XdwTest_OpenHandleCount(), 0);
}

// A quit message ends the progress dialog's modal loop while its worker still splits:
// the dialog and the job are not freed before the worker has stopped, and nothing of
// the unfinished document is left.
TEST(Run, AQuitMessageDuringTheWorkStopsTheWorkerBeforeTheDialogGoes) {
  runtest::DeskWindow desk;
  runtest::TempFolder folder;
  constexpr int kPages = 12;
  ASSERT_TRUE(MakeDocument(folder.File(L"a.xdw"), kPages, 0, 150));
  ApiFaults none;
  {
    runtest::ToolkitThread thread(CommandThreadProc, NewJob(desk.hwnd(), folder, {L"a.xdw"}));
    HWND progress = SplittingUnderWay();
    ASSERT_TRUE(progress);
    PostThreadMessageW(GetWindowThreadProcessId(progress, nullptr), WM_QUIT, 0, 0);
    EXPECT_TRUE(thread.Join());
  }
  EXPECT_LT(XdwTest_CallCount("XDW_DeletePage"), kPages) << "the worker was not stopped";
  EXPECT_EQ(XdwTest_CallCount("XDW_SaveDocument"), 0);
  EXPECT_EQ(folder.List(), (std::vector<std::wstring>{L"a.xdw"}));
  EXPECT_TRUE(WorkFilesGone());
  EXPECT_EQ(XdwTest_OpenHandleCount(), 0);
  EXPECT_TRUE(uitest::WaitUntil([&] { return desk.refreshKeys() == 1; }));
}

}  // namespace
