// SplitDocumentFile end to end, on real documents in a fresh folder with the
// temporary folder pointed at a fresh folder of its own. The routine runs on a worker
// thread; the test thread reads and dismisses its message boxes as a user would.
// After every case the source documents are unchanged and no work file is left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RunSignals.h"
#include "WorkCopy.h"
#include "WorkCopyPaths.h"
#include "WorkCopySeams.h"
#include "seam.h"
#include "documents.h"
#include "split_fixture.h"
#include "uitest.h"
#include "xdwapi.h"
#include "xdwapi_testing.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr wchar_t kTempFolderFailed[] = L"作業用フォルダ名を取得出来ませんでした。処理を中断します。";
constexpr wchar_t kCopyFailed[] = L"作業フォルダへのアクセスに失敗しました。処理を中断します。";
constexpr wchar_t kAttributesUnread[] = L"テンポラリファイルへのアクセスに失敗しました。処理を中断します。";
constexpr wchar_t kAttributesUnset[] = L"テンポラリファイルの属性変更に失敗しました。処理を中断します。";
constexpr wchar_t kNoFreeName[] = L"ファイル生成に失敗しました。処理を中断します。";

std::wstring MoveFailed(DWORD code) {
  return L"作業フォルダからの移動に失敗しました。処理を中断します。(code=" +
         std::to_wstring(code) + L")";
}

using testkit::PageSize;

constexpr PageSize kA3Landscape{42000, 29700};
constexpr PageSize kA4Portrait{21000, 29700};

std::string Narrow(const std::wstring& wide) { return testkit::ToSystemCodePage(wide); }

using testkit::Exists;
using testkit::FileBytes;
using testkit::ListFolder;
using testkit::RemoveTree;
using testkit::WriteFileBytes;

// A document whose pages carry a small grey raster, made through the document API.
void MakeDocument(const std::wstring& path, const std::vector<PageSize>& pages) {
  std::vector<testkit::PageSpec> specs;
  for (const PageSize& page : pages) specs.push_back({page.width, page.height, 20});
  testkit::MakeDocumentThroughApi(Narrow(path), specs);
}

std::vector<PageSize> PageSizes(const std::wstring& path) {
  return testkit::PageSizesThroughApi(Narrow(path));
}

// A message box as it was shown, and whether the work copy existed meanwhile.
struct BoxSeen {
  uitest::MessageBoxSeen box;
  bool topmost = false;
  bool icon = false;
  bool workCopyPresent = false;
};

struct Outcome {
  int result = 0;
  std::vector<BoxSeen> boxes;
};

BOOL CALLBACK FindVisibleIcon(HWND child, LPARAM found) {
  if (IsWindowVisible(child) && uitest::ClassName(child) == L"Static" &&
      (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
      SendMessageW(child, STM_GETICON, 0, 0) != 0) {
    *reinterpret_cast<bool*>(found) = true;
  }
  return TRUE;
}

// True when a message box shows an icon: a visible icon control that holds one.
bool ShowsIcon(HWND box) {
  bool icon = false;
  EnumChildWindows(box, FindVisibleIcon, reinterpret_cast<LPARAM>(&icon));
  return icon;
}

// One SplitDocumentFile call on a worker thread. Finish() answers every message box
// it shows and returns its result.
class SplitCall {
 public:
  // The call polls the cancel event that the test thread has installed for its run.
  SplitCall(HWND owner, std::wstring folder, std::wstring fileName, int zoom)
      : thread_([this, owner, folder, fileName, zoom, cancel = g_hCancelEvent] {
          RunCancelScope scope(cancel);
          result_ = SplitDocumentFile(owner, folder.c_str(), fileName.c_str(), zoom);
          done_ = true;
        }) {}
  SplitCall(const SplitCall&) = delete;
  SplitCall& operator=(const SplitCall&) = delete;
  ~SplitCall() {
    if (thread_.joinable()) thread_.join();
  }

  bool done() const { return done_; }

  Outcome Finish(const std::wstring& workCopyPath) {
    Outcome outcome;
    const DWORD start = GetTickCount();
    while (!done_ && GetTickCount() - start < 60000) {
      BoxSeen seen;
      if (!uitest::WaitForMessageBox(&seen.box, 20)) continue;
      seen.topmost = (GetWindowLongW(seen.box.hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
      seen.icon = ShowsIcon(seen.box.hwnd);
      seen.workCopyPresent = Exists(workCopyPath);
      uitest::ClickButton(seen.box.hwnd, IDOK);
      EXPECT_TRUE(uitest::WaitForWindowGone(seen.box.hwnd));
      outcome.boxes.push_back(seen);
    }
    EXPECT_TRUE(done_) << "SplitDocumentFile did not return";
    thread_.join();
    outcome.result = result_;
    return outcome;
  }

 private:
  std::atomic<bool> done_{false};
  int result_ = 0;
  std::thread thread_;
};

class SplitDocumentFileTest : public testing::Test {
 protected:
  void SetUp() override {
    docs_ = root_.File(L"docs");
    temp_ = root_.File(L"temp") + L"\\";
    ASSERT_TRUE(CreateDirectoryW(docs_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(temp_.c_str(), nullptr));
    tempPath_ = std::make_unique<testkit::TempPathOverride>(temp_);
    workCopy_ = temp_ + kWorkCopyName;

    owner_ = CreateWindowExW(0, L"STATIC", L"SplitDocumentFile owner", WS_OVERLAPPEDWINDOW, 0, 0,
                             200, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner_, nullptr);
    ASSERT_NE(cancel_.get(), nullptr);
  }

  void TearDown() override {
    ExpectSourcesUnchanged();
    EXPECT_FALSE(Exists(workCopy_)) << "work copy left behind";
    EXPECT_FALSE(Exists(temp_ + L"dwPageSplitWork.tmp")) << "work image left behind";
    DestroyWindow(owner_);
    tempPath_.reset();
    for (const std::wstring& path : extraFiles_) {
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path.c_str());
    }
  }

  void ExpectSourcesUnchanged() {
    for (const auto& [path, bytes] : sources_) {
      EXPECT_TRUE(FileBytes(path) == bytes) << "source changed: " << Narrow(path);
    }
  }

  // A source document, remembered so that TearDown can check it is unchanged.
  void MakeSource(const std::wstring& path, const std::vector<PageSize>& pages) {
    MakeDocument(path, pages);
    sources_[path] = FileBytes(path);
  }

  Outcome Split(const std::wstring& fileName, const std::wstring& folder = L"") {
    SplitCall call(owner_, folder.empty() ? docs_ : folder, fileName, 100);
    return call.Finish(workCopy_);
  }

  void ExpectOneBox(const Outcome& outcome, const std::wstring& text) {
    ASSERT_EQ(outcome.boxes.size(), 1u);
    const BoxSeen& seen = outcome.boxes[0];
    EXPECT_EQ(seen.box.caption, L"エラー");
    EXPECT_EQ(seen.box.text, text);
    EXPECT_EQ(seen.box.owner, owner_);
    EXPECT_THAT(seen.box.buttons, ElementsAre(IDOK));
    EXPECT_TRUE(seen.topmost) << "not system-modal";
    EXPECT_FALSE(seen.icon);
  }

  const testkit::TempFolder root_{L"twinleaf-workcopy"};
  const splittest::CancelEvent cancel_{false};  // the run's, on the test thread
  std::wstring docs_, temp_, workCopy_;
  HWND owner_ = nullptr;
  std::map<std::wstring, std::string> sources_;
  std::unique_ptr<testkit::TempPathOverride> tempPath_;
  std::vector<std::wstring> extraFiles_;
};

TEST_F(SplitDocumentFileTest, SplitsBesideTheSourceThenTakesTheNextName) {
  MakeSource(docs_ + L"\\plan.xdw", {kA3Landscape, kA3Landscape});
  const std::vector<PageSize> split = {kA4Portrait, kA4Portrait, kA4Portrait, kA4Portrait};

  Outcome first = Split(L"plan.xdw");
  EXPECT_EQ(first.result, 0);
  EXPECT_THAT(first.boxes, IsEmpty());
  EXPECT_EQ(PageSizes(docs_ + L"\\plan-A3分割.xdw"), split);

  const uitest::ProcessCounts before = uitest::CountProcessObjects();
  Outcome second = Split(L"plan.xdw");
  EXPECT_EQ(second.result, 0);
  EXPECT_THAT(second.boxes, IsEmpty());
  EXPECT_EQ(PageSizes(docs_ + L"\\plan-A3分割-2.xdw"), split);
  EXPECT_EQ(uitest::CountProcessObjects(), before);

  EXPECT_THAT(ListFolder(docs_), ElementsAre(L"plan-A3分割-2.xdw", L"plan-A3分割.xdw", L"plan.xdw"));
}

TEST_F(SplitDocumentFileTest, OutputNameFollowsTheFolderAndTheSourceName) {
  // A drive root: the output path carries two backslashes after the drive.
  const std::wstring rootName = L"twinleaf-" + std::to_wstring(GetCurrentProcessId());
  struct Case {
    std::wstring folder;
    std::wstring fileName;
    std::wstring outputFolder;
    std::wstring outputName;
  } cases[] = {
      {docs_, L"plan.xdw", docs_, L"plan-A3分割.xdw"},
      {docs_, L"report.final.XDW", docs_, L"report.final-A3分割.XDW"},
      {docs_ + L"\\", L"ends.xdw", docs_, L"ends-A3分割.xdw"},
      {L"C:\\", rootName + L".xdw", L"C:", rootName + L"-A3分割.xdw"},
      // ソ and 表 end in a 5C byte in Shift-JIS, which must not count as a backslash.
      {docs_ + L"\\ソ表", L"表.xdw", docs_ + L"\\ソ表", L"表-A3分割.xdw"},
  };
  ASSERT_TRUE(CreateDirectoryW((docs_ + L"\\ソ表").c_str(), nullptr));
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.folder + L" | " + c.fileName));
    const std::wstring source = c.outputFolder + L"\\" + c.fileName;
    const std::wstring output = c.outputFolder + L"\\" + c.outputName;
    extraFiles_.push_back(source);
    extraFiles_.push_back(output);
    MakeSource(source, {kA3Landscape});

    Outcome outcome = Split(c.fileName, c.folder);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_THAT(outcome.boxes, IsEmpty());
    EXPECT_EQ(PageSizes(output), (std::vector<PageSize>{kA4Portrait, kA4Portrait}));
    const std::vector<std::wstring> names = ListFolder(c.outputFolder);
    EXPECT_NE(std::find(names.begin(), names.end(), c.outputName), names.end());
  }
}

TEST_F(SplitDocumentFileTest, NameSearchTakesTheFirstFreeCandidate) {
  struct Case {
    const char* what;
    std::vector<std::wstring> takenFiles;
    std::vector<std::wstring> takenFolders;
    std::wstring expected;
  } cases[] = {
      {"plain free", {}, {}, L"plan-A3分割.xdw"},
      {"plain taken", {L"plan-A3分割.xdw"}, {}, L"plan-A3分割-2.xdw"},
      {"plain and -2 taken", {L"plan-A3分割.xdw", L"plan-A3分割-2.xdw"}, {}, L"plan-A3分割-3.xdw"},
      {"only -2 taken", {L"plan-A3分割-2.xdw"}, {}, L"plan-A3分割.xdw"},
      {"a folder named like the plain name", {}, {L"plan-A3分割.xdw"}, L"plan-A3分割-2.xdw"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring folder = docs_ + L"\\case" + std::to_wstring(index++);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    MakeSource(folder + L"\\plan.xdw", {kA4Portrait});
    for (const std::wstring& name : c.takenFiles) {
      ASSERT_TRUE(WriteFileBytes(folder + L"\\" + name, "taken"));
    }
    for (const std::wstring& name : c.takenFolders) {
      ASSERT_TRUE(CreateDirectoryW((folder + L"\\" + name).c_str(), nullptr));
    }

    Outcome outcome = Split(L"plan.xdw", folder);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_THAT(outcome.boxes, IsEmpty());
    EXPECT_EQ(PageSizes(folder + L"\\" + c.expected), (std::vector<PageSize>{kA4Portrait}));
    for (const std::wstring& name : c.takenFiles) {
      EXPECT_EQ(FileBytes(folder + L"\\" + name), "taken") << Narrow(name);
    }
  }
}

TEST_F(SplitDocumentFileTest, ReadOnlySourceGivesWritableOutput) {
  const std::wstring source = docs_ + L"\\plan.xdw";
  MakeSource(source, {kA3Landscape});
  ASSERT_TRUE(SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));

  Outcome outcome = Split(L"plan.xdw");
  EXPECT_EQ(outcome.result, 0);
  EXPECT_THAT(outcome.boxes, IsEmpty());
  const DWORD output = GetFileAttributesW((docs_ + L"\\plan-A3分割.xdw").c_str());
  ASSERT_NE(output, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(output & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_NE(GetFileAttributesW(source.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);

  // A read-only work copy could not be deleted after a cancellation.
  SetEvent(cancel_.get());
  outcome = Split(L"plan.xdw");
  EXPECT_EQ(outcome.result, 1);
  EXPECT_FALSE(Exists(workCopy_));
  EXPECT_NE(GetFileAttributesW(source.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(SplitDocumentFileTest, LeftoverWorkCopyIsOverwritten) {
  MakeSource(docs_ + L"\\plan.xdw", {kA3Landscape});
  ASSERT_TRUE(WriteFileBytes(workCopy_, "left by an earlier run"));

  Outcome outcome = Split(L"plan.xdw");
  EXPECT_EQ(outcome.result, 0);
  EXPECT_THAT(outcome.boxes, IsEmpty());
  EXPECT_EQ(PageSizes(docs_ + L"\\plan-A3分割.xdw"),
            (std::vector<PageSize>{kA4Portrait, kA4Portrait}));
}

// CopyFile as Windows has it: a read-only or hidden destination is not overwritten.
BOOL WINAPI CopyRefusingProtectedDestination(LPCSTR source, LPCSTR destination, BOOL failIfExists) {
  const DWORD attributes = GetFileAttributesA(destination);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return CopyFileA(source, destination, failIfExists);
}

TEST_F(SplitDocumentFileTest, ProtectedLeftoversNeitherBlockTheCopyNorLinger) {
  const std::wstring staleSave = temp_ + kWorkCopyName + L"~7ffffff0.saving";
  struct Case {
    const char* what;
    DWORD attributes;
  } cases[] = {
      {"read-only", FILE_ATTRIBUTE_READONLY},
      {"hidden", FILE_ATTRIBUTE_HIDDEN},
      {"read-only and hidden", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
  };
  MakeSource(docs_ + L"\\plan.xdw", {kA3Landscape});
  WorkCopySeams seams;
  seams.copyFile = CopyRefusingProtectedDestination;
  const runtest::ScopedSeam<WorkCopySeams> refusing(g_workCopySeams, seams);
  int n = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFileBytes(workCopy_, "left by an earlier run"));
    ASSERT_TRUE(SetFileAttributesW(workCopy_.c_str(), c.attributes));
    // What a process that died during a save of the work copy leaves beside it.
    ASSERT_TRUE(WriteFileBytes(staleSave, "half a document"));

    Outcome outcome = Split(L"plan.xdw");
    EXPECT_EQ(outcome.result, 0);
    EXPECT_THAT(outcome.boxes, IsEmpty());
    const std::wstring output =
        docs_ + L"\\plan-A3分割" + (n == 1 ? L"" : L"-" + std::to_wstring(n)) + L".xdw";
    EXPECT_EQ(PageSizes(output), (std::vector<PageSize>{kA4Portrait, kA4Portrait}));
    EXPECT_THAT(ListFolder(temp_), IsEmpty());
    ++n;
  }
}

// A folder on a small volume of its own, which the test command mounts (as root) and
// names in TWINLEAF_FULL_VOLUME; it fills that volume so that what the test writes next
// does not fit.
class NearlyFullVolume {
 public:
  NearlyFullVolume() {
    wchar_t path[MAX_PATH] = L"";
    const DWORD n = GetEnvironmentVariableW(L"TWINLEAF_FULL_VOLUME", path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    folder_ = std::wstring(path) + L"\\run-" + std::to_wstring(GetCurrentProcessId());
    RemoveTree(folder_);
    if (!CreateDirectoryW(folder_.c_str(), nullptr)) folder_.clear();
  }
  ~NearlyFullVolume() {
    if (!folder_.empty()) RemoveTree(folder_);
  }
  NearlyFullVolume(const NearlyFullVolume&) = delete;
  NearlyFullVolume& operator=(const NearlyFullVolume&) = delete;

  const std::wstring& folder() const { return folder_; }

  // Writes a filler file until no more than `room` bytes are free.
  bool LeaveRoom(ULONGLONG room) {
    ULARGE_INTEGER free{};
    if (!GetDiskFreeSpaceExW(folder_.c_str(), &free, nullptr, nullptr)) return false;
    if (free.QuadPart <= room) return true;
    return WriteFileBytes(folder_ + L"\\filler", std::string(free.QuadPart - room, 'f'));
  }

 private:
  std::wstring folder_;
};

TEST_F(SplitDocumentFileTest, AFullDestinationLeavesNoPartialOutput) {
  NearlyFullVolume volume;
  if (volume.folder().empty()) {
    GTEST_SKIP() << "no small volume: TWINLEAF_FULL_VOLUME is set by scripts/test.sh as root";
  }
  const std::wstring source = volume.folder() + L"\\plan.xdw";
  MakeSource(source, {kA3Landscape, kA3Landscape});
  ASSERT_TRUE(volume.LeaveRoom(0));

  Outcome outcome = Split(L"plan.xdw", volume.folder());
  EXPECT_EQ(outcome.result, -1);
  ExpectOneBox(outcome, MoveFailed(ERROR_DISK_FULL));
  EXPECT_THAT(ListFolder(volume.folder()), ElementsAre(L"filler", L"plan.xdw"));
  EXPECT_FALSE(Exists(workCopy_));
  // The volume goes with this test's end, the source with it.
  ExpectSourcesUnchanged();
  sources_.erase(source);
}

// The move's file calls as the seams see them: each rename that never copies, and each
// move that may copy, with its two paths.
struct MoveCall {
  std::wstring kind, from, to;
  bool operator==(const MoveCall& other) const {
    return kind == other.kind && from == other.from && to == other.to;
  }
};
std::vector<MoveCall> g_moves;
bool g_otherVolume = false;  // the rename that never copies answers "not the same device"

BOOL WINAPI RecordedMoveFileEx(LPCWSTR from, LPCWSTR to, DWORD flags) {
  g_moves.push_back({L"rename, flags " + std::to_wstring(flags), from, to});
  if (!g_otherVolume) return MoveFileExW(from, to, flags);
  SetLastError(ERROR_NOT_SAME_DEVICE);
  return FALSE;
}
void RecordedRename(LPCWSTR from, LPCWSTR to) {
  g_moves.push_back({L"move", from, to});
  CFile::Rename(from, to);
}

void PrintTo(const MoveCall& call, std::ostream* os) {
  *os << Narrow(call.kind + L" " + call.from + L" -> " + call.to);
}

// Moves recorded for the object's life, with the volumes as `otherVolume` says.
class RecordedMoves {
 public:
  explicit RecordedMoves(bool otherVolume) : seams_(g_workCopySeams, Seams()) {
    g_moves.clear();
    g_otherVolume = otherVolume;
  }

 private:
  static WorkCopySeams Seams() {
    WorkCopySeams seams;
    seams.moveFileEx = RecordedMoveFileEx;
    seams.rename = RecordedRename;
    return seams;
  }
  runtest::ScopedSeam<WorkCopySeams> seams_;
};

bool IsPartial(const std::wstring& name) { return IsPartialName(name); }

TEST_F(SplitDocumentFileTest, ASameVolumeMoveIsOneRenameOntoTheOutputName) {
  MakeSource(docs_ + L"\\plan.xdw", {kA3Landscape});
  const RecordedMoves moves(false);
  Outcome outcome = Split(L"plan.xdw");
  EXPECT_EQ(outcome.result, 0);
  EXPECT_THAT(outcome.boxes, IsEmpty());
  const std::wstring output = docs_ + L"\\plan-A3分割.xdw";
  EXPECT_THAT(g_moves, ElementsAre(MoveCall{L"rename, flags 0", workCopy_, output}));
  EXPECT_THAT(ListFolder(docs_), ElementsAre(L"plan-A3分割.xdw", L"plan.xdw"));
  EXPECT_EQ(PageSizes(output), (std::vector<PageSize>{kA4Portrait, kA4Portrait}));
}

// Folders whose output paths come up to MAX_PATH. Across volumes the copy goes through a
// partial name where that path fits, and straight to the output name where it would not.
TEST_F(SplitDocumentFileTest, EveryOutputPathWithinMaxPathIsMoved) {
  struct Case {
    const char* what;
    std::wstring fileName;
    std::size_t outputLength;  // without the terminating zero
    bool throughPartial;       // across volumes
  } cases[] = {
      {"a short folder", L"plan.xdw", 0, true},
      {"the longest output path, a name longer than a partial", L"plan.xdw", MAX_PATH - 1, true},
      {"the longest output path, a name shorter than a partial", L"a.xdw", MAX_PATH - 1, false},
      {"a partial path one past the limit", L"a.xdw", MAX_PATH - 2, false},
      {"a partial path at the limit", L"a.xdw", MAX_PATH - 3, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::wstring base = c.fileName.substr(0, c.fileName.size() - 4);
    const std::wstring outputName = base + L"-A3分割.xdw";
    std::wstring folder = docs_ + L"\\" + std::to_wstring(index++);
    if (c.outputLength != 0) {
      folder += std::wstring(c.outputLength - folder.size() - 1 - outputName.size(), L'f');
    }
    const std::wstring output = folder + L"\\" + outputName;
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    // The document calls save beside a document under a longer name: the documents are
    // made and read in a short folder and moved.
    const std::wstring shortPath = docs_ + L"\\short.xdw";
    MakeDocument(shortPath, {kA3Landscape});
    ASSERT_TRUE(MoveFileW(shortPath.c_str(), (folder + L"\\" + c.fileName).c_str()));
    sources_[folder + L"\\" + c.fileName] = FileBytes(folder + L"\\" + c.fileName);
    for (bool otherVolume : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (otherVolume ? ", across volumes" : ", one volume"));
      if (c.outputLength != 0) {
        ASSERT_EQ(output.size(), c.outputLength);
      }
      const RecordedMoves moves(otherVolume);
      Outcome outcome = Split(c.fileName, folder);
      EXPECT_EQ(outcome.result, 0);
      EXPECT_THAT(outcome.boxes, IsEmpty());
      EXPECT_THAT(ListFolder(folder), ElementsAre(outputName, c.fileName));
      ASSERT_TRUE(MoveFileW(output.c_str(), shortPath.c_str()));
      EXPECT_EQ(PageSizes(shortPath), (std::vector<PageSize>{kA4Portrait, kA4Portrait}));
      DeleteFileW(shortPath.c_str());
      ASSERT_FALSE(g_moves.empty());
      EXPECT_EQ(g_moves[0], (MoveCall{L"rename, flags 0", workCopy_, output}));
      if (!otherVolume) {
        EXPECT_EQ(g_moves.size(), 1u);
      } else if (c.throughPartial) {
        ASSERT_EQ(g_moves.size(), 3u);
        const std::wstring partial = g_moves[1].to;
        EXPECT_EQ(g_moves[1], (MoveCall{L"move", workCopy_, partial}));
        EXPECT_EQ(g_moves[2], (MoveCall{L"move", partial, output}));
        EXPECT_EQ(partial.substr(0, folder.size() + 1), folder + L"\\");
        EXPECT_TRUE(IsPartial(partial.substr(folder.size() + 1))) << Narrow(partial);
        EXPECT_LT(partial.size(), static_cast<std::size_t>(MAX_PATH));
      } else {
        EXPECT_THAT(g_moves, ElementsAre(g_moves[0], (MoveCall{L"move", workCopy_, output})));
      }
    }
  }
}

void SetLastWrite(const std::wstring& path, ULONGLONG ageIn100ns) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t;
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  t.QuadPart -= ageIn100ns;
  const FILETIME written = {t.LowPart, t.HighPart};
  const HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
  CloseHandle(file);
}

constexpr ULONGLONG kMinute = 60ull * 10000000;

// Partials, and names like them, that a run into their folder finds: only a partial no
// run can still own goes, and only a run that moves into that folder removes it.
TEST_F(SplitDocumentFileTest, ARunRemovesOnlyStalePartialsOfItsOwnFolder) {
  const std::wstring other = docs_ + L"\\other";
  ASSERT_TRUE(CreateDirectoryW(other.c_str(), nullptr));
  struct Case {
    std::wstring folder;
    std::wstring name;
    ULONGLONG age;
    bool heldForWriting;
    bool directory;
    bool removed;
  } cases[] = {
      {docs_, L"~tl00000.tmp", 11 * kMinute, false, false, true},
      {docs_, L"~tlabcde.tmp", 60 * 24 * kMinute, false, false, true},
      {docs_, L"~tl00001.tmp", 11 * kMinute, true, false, false},
      {docs_, L"~tl00002.tmp", 0, false, false, false},
      {docs_, L"~tl00003.tmp", 9 * kMinute, false, false, false},
      {docs_, L"~tl00004.tmp", 11 * kMinute, false, true, false},
      {docs_, L"~tl0000g.tmp", 11 * kMinute, false, false, false},
      {docs_, L"~TL00005.TMP", 11 * kMinute, false, false, false},
      {docs_, L"~tl000050.tmp", 11 * kMinute, false, false, false},
      {docs_, L"~tl00006.tmp.xdw", 11 * kMinute, false, false, false},
      {other, L"~tl00007.tmp", 11 * kMinute, false, false, false},
  };
  std::vector<HANDLE> held;
  for (const Case& c : cases) {
    const std::wstring path = c.folder + L"\\" + c.name;
    if (c.directory) {
      ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    } else {
      ASSERT_TRUE(WriteFileBytes(path, "half a document"));
    }
    SetLastWrite(path, c.age);
    if (c.heldForWriting) {
      // As a copy under way holds its destination.
      held.push_back(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_NE(held.back(), INVALID_HANDLE_VALUE);
    }
  }
  MakeSource(docs_ + L"\\plan.xdw", {kA3Landscape});
  Outcome outcome = Split(L"plan.xdw");
  for (HANDLE file : held) CloseHandle(file);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_THAT(outcome.boxes, IsEmpty());
  for (const Case& c : cases) {
    EXPECT_EQ(Exists(c.folder + L"\\" + c.name), !c.removed) << Narrow(c.folder + L"\\" + c.name);
  }
  EXPECT_TRUE(Exists(docs_ + L"\\plan-A3分割.xdw"));
}

// Another run that takes the same partial name between this run's search and its copy:
// the copy fails, and the other run's partial stays where it is.
std::wstring g_takenPartial;
std::wstring NameOf(const std::wstring& path) { return path.substr(path.rfind(L'\\') + 1); }
void RenameAfterAnotherRunTookThePartial(LPCWSTR from, LPCWSTR to) {
  if (IsPartialName(NameOf(to))) {
    g_takenPartial = to;
    WriteFileBytes(to, "another run's partial");
  }
  RecordedRename(from, to);
}

TEST_F(SplitDocumentFileTest, APartialNameTakenMeanwhileIsLeftToItsRun) {
  MakeSource(docs_ + L"\\plan.xdw", {kA3Landscape});
  const RecordedMoves moves(true);
  WorkCopySeams seams = g_workCopySeams;
  seams.rename = RenameAfterAnotherRunTookThePartial;
  const runtest::ScopedSeam<WorkCopySeams> taken(g_workCopySeams, seams);
  g_takenPartial.clear();
  Outcome outcome = Split(L"plan.xdw");
  EXPECT_EQ(outcome.result, -1);
  ExpectOneBox(outcome, MoveFailed(ERROR_ALREADY_EXISTS));
  ASSERT_FALSE(g_takenPartial.empty());
  EXPECT_EQ(FileBytes(g_takenPartial), "another run's partial");
  EXPECT_FALSE(Exists(workCopy_));
  EXPECT_THAT(ListFolder(docs_), ElementsAre(L"plan.xdw", NameOf(g_takenPartial)));
}

// A run killed while its move across volumes copied to the partial name leaves that
// partial; the next runs into the folder leave it while it may still be written, and
// the first one after it has gone stale removes it.
TEST_F(SplitDocumentFileTest, APartialLeftByAKilledRunGoesOnceStale) {
  MakeSource(docs_ + L"\\plan.xdw", {kA3Landscape});
  const std::wstring finished = temp_ + L"finished.tmp";
  const std::string document = std::string(64 * 1024, 'd');
  ASSERT_TRUE(WriteFileBytes(finished, document));
  const std::wstring output = docs_ + L"\\plan-A3分割.xdw";
  const std::string command = Narrow(L"\"" + testkit::ProgramFolder() + L"\\killed_move.exe\" \"" +
                                     finished + L"\" \"" + docs_ + L"\" \"" + output + L"\"");
  ASSERT_EQ(testkit::RunProcess(command, {}, nullptr, nullptr), 9);
  DeleteFileW(finished.c_str());

  std::vector<std::wstring> partials;
  for (const std::wstring& name : ListFolder(docs_)) {
    if (IsPartial(name)) partials.push_back(name);
  }
  ASSERT_EQ(partials.size(), 1u);
  const std::wstring partial = docs_ + L"\\" + partials[0];
  EXPECT_EQ(FileBytes(partial), document.substr(0, document.size() / 2));
  EXPECT_FALSE(Exists(output));

  Outcome outcome = Split(L"plan.xdw");
  EXPECT_EQ(outcome.result, 0);
  EXPECT_TRUE(Exists(partial)) << "written a moment ago, it may belong to a run still going";

  SetLastWrite(partial, 11 * kMinute);
  outcome = Split(L"plan.xdw");
  EXPECT_EQ(outcome.result, 0);
  EXPECT_THAT(ListFolder(docs_), ElementsAre(L"plan-A3分割-2.xdw", L"plan-A3分割.xdw", L"plan.xdw"));
}

// Every path handed to the copy, as the seam sees it.
std::vector<std::string> g_copiedFrom;
BOOL WINAPI RecordedCopy(LPCSTR source, LPCSTR destination, BOOL failIfExists) {
  g_copiedFrom.push_back(source);
  return CopyFileA(source, destination, failIfExists);
}

// A folder that is no network path never becomes one: a folder the desk did not give
// (or that did not convert) and one rooted without a drive are refused before any file
// call, as a copy that failed; a folder that begins with two backslashes keeps them.
TEST_F(SplitDocumentFileTest, OnlyAFolderThatIsANetworkPathIsLookedForOnTheNetwork) {
  MakeSource(docs_ + L"\\plan.xdw", {kA3Landscape});
  struct Case {
    const char* what;
    std::wstring folder;
    bool splits;
  } cases[] = {
      {"no folder", L"", false},
      {"a folder rooted without a drive", L"\\docs", false},
      // Wine reaches no server; this form begins with two backslashes as a share does
      // and goes through the same restore.
      {"a folder that begins with two backslashes", L"\\\\?\\" + docs_, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkCopySeams seams;
    seams.copyFile = RecordedCopy;
    g_copiedFrom.clear();
    const runtest::ScopedSeam<WorkCopySeams> recorded(g_workCopySeams, seams);
    SplitCall call(owner_, c.folder, L"plan.xdw", 100);
    Outcome outcome = call.Finish(workCopy_);
    if (c.splits) {
      EXPECT_EQ(outcome.result, 0);
      EXPECT_THAT(outcome.boxes, IsEmpty());
      EXPECT_THAT(g_copiedFrom, ElementsAre(Narrow(L"\\\\?\\" + docs_ + L"\\plan.xdw")));
      EXPECT_EQ(PageSizes(docs_ + L"\\plan-A3分割.xdw"),
                (std::vector<PageSize>{kA4Portrait, kA4Portrait}));
    } else {
      EXPECT_EQ(outcome.result, -1);
      ExpectOneBox(outcome, kCopyFailed);
      EXPECT_THAT(g_copiedFrom, IsEmpty());
      EXPECT_THAT(ListFolder(docs_), ElementsAre(L"plan.xdw"));
    }
  }
}

TEST_F(SplitDocumentFileTest, CancelledSplitShowsNothingAndLeavesNothing) {
  MakeSource(docs_ + L"\\plan.xdw", {kA3Landscape});
  SetEvent(cancel_.get());

  Outcome outcome = Split(L"plan.xdw");
  EXPECT_EQ(outcome.result, 1);
  EXPECT_THAT(outcome.boxes, IsEmpty());
  EXPECT_THAT(ListFolder(docs_), ElementsAre(L"plan.xdw"));
}

// Fails the attribute calls on the work copy only.
DWORD WINAPI FailGetAttributes(LPCSTR) {
  SetLastError(ERROR_ACCESS_DENIED);
  return INVALID_FILE_ATTRIBUTES;
}
BOOL WINAPI FailSetAttributes(LPCSTR, DWORD) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

// Makes the chosen output name appear between the search and the move.
void TakeOutputName(LPCWSTR outputPath) { WriteFileBytes(outputPath, "came first"); }

// The seams a failure case puts in place for its call.
enum class SeamFault { kNone, kGetAttributes, kSetAttributes, kThreeCandidates, kNameTakenFirst };

WorkCopySeams SeamsFor(SeamFault fault) {
  WorkCopySeams seams;
  switch (fault) {
    case SeamFault::kNone: break;
    case SeamFault::kGetAttributes: seams.getFileAttributes = FailGetAttributes; break;
    case SeamFault::kSetAttributes: seams.setFileAttributes = FailSetAttributes; break;
    case SeamFault::kThreeCandidates: seams.candidateLimit = 3; break;
    case SeamFault::kNameTakenFirst: seams.afterNameSearch = TakeOutputName; break;
  }
  return seams;
}

std::wstring SplitFailed(const wchar_t* code) {
  return std::wstring(L"plan.xdwのページ分割で失敗しました。エラーコード[0x") + code +
         L"]\n処理を中断します。";
}

// A document placed under a name that the narrow file calls cannot make: made as
// other.xdw and moved there.
struct MovedDocument {
  std::wstring name;
  PageSize page;
};

// Each case: the folder holds plan.xdw (one A3 page) and what the case adds, the call
// runs with the case's temporary folder, faults and seams, and must fail with one box.
struct FailureCase {
  const char* what;
  std::wstring fileName;
  bool longTemporaryFolder;
  std::string faults;
  SeamFault seam;
  bool readOnlySource;
  std::vector<std::wstring> moreSources;  // more A3 sources, checked unchanged
  std::vector<MovedDocument> moved;
  std::vector<std::wstring> takenNames;  // files holding "taken"
  int result;
  std::wstring text;
  bool workCopyWhileShown;
  std::vector<std::wstring> leftInFolder;
  std::vector<std::pair<std::wstring, std::string>> bytesAfter;  // files and their content
};

TEST_F(SplitDocumentFileTest, EveryFailureIsShownAndLeavesNoOutput) {
  const FailureCase cases[] = {
      {"temporary folder too long", L"plan.xdw", true, "", SeamFault::kNone, false, {}, {}, {},
       -1, kTempFolderFailed, false, {L"plan.xdw"}, {}},
      {"source missing", L"missing.xdw", false, "", SeamFault::kNone, false, {}, {}, {},
       -1, kCopyFailed, false, {L"plan.xdw"}, {}},
      {"source path far beyond the file calls' limit", std::wstring(600, L'n') + L".xdw", false,
       "", SeamFault::kNone, false, {}, {}, {},
       -1, kCopyFailed, false, {L"plan.xdw"}, {}},
      {"name outside the code page", L"한.xdw", false, "", SeamFault::kNone, false, {},
       {{L"한.xdw", kA3Landscape}}, {},
       -1, kCopyFailed, false, {L"plan.xdw", L"한.xdw"}, {}},
      // é has a best fit of e here: the narrow path would name plane.xdw instead.
      {"name with a best-fit letter", L"plané.xdw", false, "", SeamFault::kNone, false,
       {L"plane.xdw"}, {{L"plané.xdw", kA4Portrait}}, {},
       -1, kCopyFailed, false, {L"plan.xdw", L"plane.xdw", L"plané.xdw"}, {}},
      {"attributes unreadable", L"plan.xdw", false, "", SeamFault::kGetAttributes, false, {}, {},
       {}, -1, kAttributesUnread, false, {L"plan.xdw"}, {}},
      {"attributes unchangeable", L"plan.xdw", false, "", SeamFault::kSetAttributes, false, {},
       {}, {}, -1, kAttributesUnset, false, {L"plan.xdw"}, {}},
      {"split fails with -1", L"plan.xdw", false, "XDW_GetDocumentInformation#1=-1",
       SeamFault::kNone, false, {}, {}, {},
       -1, SplitFailed(L"ffffffff"), true, {L"plan.xdw"}, {}},
      {"split fails with a document code", L"plan.xdw", false,
       "XDW_GetPageInformation#1=" + std::to_string(XDW_E_CORRUPT), SeamFault::kNone, false, {},
       {}, {}, XDW_E_CORRUPT, SplitFailed(L"e0d20009"), true, {L"plan.xdw"}, {}},
      {"the close after the save fails", L"plan.xdw", false, "XDW_CloseDocumentHandle#1=-13",
       SeamFault::kNone, false, {}, {}, {},
       -13, SplitFailed(L"fffffff3"), true, {L"plan.xdw"}, {}},
      // The work copy keeps the source's read-only bit when it cannot be cleared; it
      // must go all the same.
      {"attributes unchangeable on a read-only work copy", L"plan.xdw", false, "",
       SeamFault::kSetAttributes, true, {}, {}, {},
       -1, kAttributesUnset, false, {L"plan.xdw"}, {}},
      {"every name taken", L"plan.xdw", false, "", SeamFault::kThreeCandidates, false, {}, {},
       {L"plan-A3分割.xdw", L"plan-A3分割-2.xdw"},
       -1, kNoFreeName, false, {L"plan-A3分割-2.xdw", L"plan-A3分割.xdw", L"plan.xdw"}, {}},
      {"output name taken before the move", L"plan.xdw", false, "", SeamFault::kNameTakenFirst,
       false, {}, {}, {},
       -1, MoveFailed(ERROR_ALREADY_EXISTS), false, {L"plan-A3分割.xdw", L"plan.xdw"},
       {{L"plan-A3分割.xdw", "came first"}}},
  };
  const std::wstring longFolder = L"C:\\" + std::wstring(300, L'x') + L"\\";
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(docs_);
    ASSERT_TRUE(CreateDirectoryW(docs_.c_str(), nullptr));
    sources_.clear();
    MakeSource(docs_ + L"\\plan.xdw", {kA3Landscape});
    for (const std::wstring& name : c.moreSources) MakeSource(docs_ + L"\\" + name, {kA3Landscape});
    for (const MovedDocument& moved : c.moved) {
      MakeDocument(docs_ + L"\\other.xdw", {moved.page});
      ASSERT_TRUE(MoveFileW((docs_ + L"\\other.xdw").c_str(), (docs_ + L"\\" + moved.name).c_str()));
    }
    for (const std::wstring& name : c.takenNames) {
      ASSERT_TRUE(WriteFileBytes(docs_ + L"\\" + name, "taken"));
    }
    if (c.readOnlySource) {
      ASSERT_TRUE(SetFileAttributesW((docs_ + L"\\plan.xdw").c_str(), FILE_ATTRIBUTE_READONLY));
    }

    Outcome outcome;
    {
      const testkit::TempPathOverride temp(c.longTemporaryFolder ? longFolder : temp_);
      const testkit::Faults faults(c.faults);
      const runtest::ScopedSeam<WorkCopySeams> seams(g_workCopySeams, SeamsFor(c.seam));
      outcome = Split(c.fileName);
    }

    EXPECT_EQ(outcome.result, c.result);
    ExpectOneBox(outcome, c.text);
    if (!outcome.boxes.empty()) {
      EXPECT_EQ(outcome.boxes[0].workCopyPresent, c.workCopyWhileShown);
    }
    EXPECT_FALSE(Exists(workCopy_));
    std::vector<std::wstring> expected = c.leftInFolder;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListFolder(docs_), expected);
    for (const auto& [name, bytes] : c.bytesAfter) EXPECT_EQ(FileBytes(docs_ + L"\\" + name), bytes);
    ExpectSourcesUnchanged();
  }
}

// Two runs in one temporary folder: the first is held at its save, with the lock taken
// and its work copy open, while the second starts. The second makes its work copy only
// once the first has let go, and a cancel ends its wait with nothing shown or made.
TEST_F(SplitDocumentFileTest, WaitsWhileAnotherRunUsesTheTemporaryFolder) {
  MakeSource(docs_ + L"\\first.xdw", {kA3Landscape});
  MakeSource(docs_ + L"\\plan.xdw", {kA3Landscape});
  {
    testkit::Hold firstSave;
    const testkit::Faults faults(firstSave.Entry("XDW_SaveDocument", 1));
    const testkit::Journal journal;
    SplitCall first(owner_, docs_, L"first.xdw", 100);
    ASSERT_TRUE(firstSave.WaitUntilHeld());
    SplitCall second(owner_, docs_, L"plan.xdw", 100);
    uitest::Pump(200);
    EXPECT_FALSE(second.done());
    firstSave.Release();
    const Outcome firstOutcome = first.Finish(workCopy_);
    const Outcome secondOutcome = second.Finish(workCopy_);
    EXPECT_EQ(firstOutcome.result, 0);
    EXPECT_EQ(secondOutcome.result, 0);
    EXPECT_THAT(firstOutcome.boxes, IsEmpty());
    EXPECT_THAT(secondOutcome.boxes, IsEmpty());
    // One document after the other: the second open only after the first close.
    EXPECT_THAT(journal.Names(),
                ElementsAre("XDW_OpenDocumentHandle", "XDW_GetDocumentInformation",
                            "XDW_GetPageInformation", testing::_, testing::_, testing::_,
                            testing::_, testing::_, "XDW_SaveDocument",
                            "XDW_CloseDocumentHandle", "XDW_OpenDocumentHandle",
                            "XDW_GetDocumentInformation", "XDW_GetPageInformation", testing::_,
                            testing::_, testing::_, testing::_, testing::_,
                            "XDW_SaveDocument", "XDW_CloseDocumentHandle"));
  }
  EXPECT_EQ(PageSizes(docs_ + L"\\first-A3分割.xdw"),
            (std::vector<PageSize>{kA4Portrait, kA4Portrait}));
  EXPECT_EQ(PageSizes(docs_ + L"\\plan-A3分割.xdw"),
            (std::vector<PageSize>{kA4Portrait, kA4Portrait}));

  // Cancelled while the first still holds the work copy: nothing shown, nothing made.
  testkit::Hold firstSave;
  const testkit::Faults faults(firstSave.Entry("XDW_SaveDocument", 1));
  SplitCall first(owner_, docs_, L"first.xdw", 100);
  ASSERT_TRUE(firstSave.WaitUntilHeld());
  Outcome cancelled;
  {
    const splittest::CancelEvent secondCancel(false);
    SplitCall second(owner_, docs_, L"plan.xdw", 100);
    SetEvent(secondCancel.get());
    const bool ended = uitest::WaitUntil([&] { return second.done(); });
    EXPECT_TRUE(ended) << "the cancel did not end the wait for the lock";
    if (!ended) firstSave.Release();  // so that the second can end at all
    cancelled = second.Finish(workCopy_);
  }
  EXPECT_EQ(XdwTest_CallCount("XDW_OpenDocumentHandle"), 1) << "the second run opened its copy";
  firstSave.Release();
  EXPECT_EQ(first.Finish(workCopy_).result, 0);
  EXPECT_EQ(cancelled.result, 1);
  EXPECT_THAT(cancelled.boxes, IsEmpty());
  EXPECT_THAT(ListFolder(docs_), ElementsAre(L"first-A3分割-2.xdw", L"first-A3分割.xdw",
                                             L"first.xdw", L"plan-A3分割.xdw", L"plan.xdw"));
}

TEST(FileExists, FindsFilesAndFolders) {
  const testkit::TempFolder temp(L"twinleaf-exists");
  const std::wstring& folder = temp.path();
  ASSERT_TRUE(WriteFileBytes(folder + L"\\file.xdw", "x"));
  ASSERT_TRUE(CreateDirectoryW((folder + L"\\sub").c_str(), nullptr));
  struct Case {
    std::wstring path;
    BOOL expected;
  } cases[] = {
      {folder + L"\\file.xdw", TRUE},
      {folder + L"\\FILE.XDW", TRUE},
      {folder + L"\\sub", TRUE},
      {folder + L"\\missing.xdw", FALSE},
      {folder + L"\\missing\\file.xdw", FALSE},
  };
  for (const Case& c : cases) EXPECT_EQ(FileExists(c.path.c_str()), c.expected) << Narrow(c.path);
}

}  // namespace
