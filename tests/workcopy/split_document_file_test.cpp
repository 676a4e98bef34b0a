// SplitDocumentFile end to end, on real documents in a fresh folder with the
// temporary folder pointed at a fresh folder of its own. The routine runs on a worker
// thread; the test thread reads and dismisses its message boxes as a user would.
// After every case the source documents are unchanged and no work file is left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RunSignals.h"
#include "WorkCopy.h"
#include "WorkCopyPaths.h"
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
  testkit::MakePatternedDocument(Narrow(path), specs);
}

std::vector<PageSize> PageSizes(const std::wstring& path) {
  return testkit::PageSizesThroughTool(Narrow(path));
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

// One SplitDocumentFile call on a worker thread, with the calls given. Finish() answers
// every message box it shows and returns its result.
class SplitCall {
 public:
  // The call polls the cancel event that the test thread has installed for its run.
  SplitCall(HWND owner, std::wstring folder, std::wstring fileName, int zoom,
            const WorkCopyCalls& calls = WorkCopyCalls())
      : thread_([this, owner, folder, fileName, zoom, calls, cancel = g_hCancelEvent] {
          RunCancelScope scope(cancel);
          result_ = SplitDocumentFile(owner, folder.c_str(), fileName.c_str(), zoom, calls);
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

  // In the documents' folder unless another is given.
  Outcome Split(const std::wstring& fileName, const std::wstring& folder = L"",
                const WorkCopyCalls& calls = WorkCopyCalls()) {
    SplitCall call(owner_, folder.empty() ? docs_ : folder, fileName, 100, calls);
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

  // Counted around the second split alone: reading an output runs the document tool as
  // a child process, whose end Wine may still be tidying up after when a count is taken.
  const uitest::ProcessCounts before = uitest::CountProcessObjects();
  Outcome second = Split(L"plan.xdw");
  EXPECT_EQ(uitest::CountProcessObjects(), before);
  EXPECT_EQ(second.result, 0);
  EXPECT_THAT(second.boxes, IsEmpty());
  EXPECT_EQ(PageSizes(docs_ + L"\\plan-A3分割.xdw"), split);
  EXPECT_EQ(PageSizes(docs_ + L"\\plan-A3分割-2.xdw"), split);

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

// A documents' folder the user may read but not write to: the split is made in the
// temporary folder, its move into the folder is refused, the move's message shows and
// nothing is left, there or in the temporary folder.
TEST_F(SplitDocumentFileTest, AFolderTheUserMayNotWriteToGetsTheMoveFailureAndNothingElse) {
  if (!testkit::ReadOnlyHolds()) {
    GTEST_SKIP() << "folders closed to writing take files here (root): scripts/test.sh runs "
                    "the tests as an ordinary user";
  }
  MakeSource(docs_ + L"\\plan.xdw", {kA3Landscape});
  Outcome outcome;
  {
    const testkit::WriteDeniedFolder denied(docs_);
    ASSERT_TRUE(denied.denied());
    outcome = Split(L"plan.xdw");
    EXPECT_THAT(ListFolder(docs_), ElementsAre(L"plan.xdw"));
  }
  EXPECT_EQ(outcome.result, -1);
  ExpectOneBox(outcome, MoveFailed(ERROR_ACCESS_DENIED));
  if (!outcome.boxes.empty()) {
    EXPECT_FALSE(outcome.boxes[0].workCopyPresent);
  }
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
  WorkCopyCalls refusing;
  refusing.copyFile = CopyRefusingProtectedDestination;
  int n = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFileBytes(workCopy_, "left by an earlier run"));
    ASSERT_TRUE(SetFileAttributesW(workCopy_.c_str(), c.attributes));
    // What a process that died during a save of the work copy leaves beside it.
    ASSERT_TRUE(WriteFileBytes(staleSave, "half a document"));

    Outcome outcome = Split(L"plan.xdw", L"", refusing);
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

// A file of the user's as a run must leave it: its bytes, attributes and times.
struct FileState {
  std::string bytes;
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  ULONGLONG created = 0, written = 0;
  bool operator==(const FileState& other) const {
    return bytes == other.bytes && attributes == other.attributes && created == other.created &&
           written == other.written;
  }
};

ULONGLONG Ticks(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FileState StateOf(const std::wstring& path) {
  FileState state;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return state;
  state.bytes = FileBytes(path);
  state.attributes = data.dwFileAttributes;
  state.created = Ticks(data.ftCreationTime);
  state.written = Ticks(data.ftLastWriteTime);
  return state;
}

void PrintTo(const FileState& state, std::ostream* os) {
  *os << state.bytes.size() << " bytes, attributes 0x" << std::hex << state.attributes
      << std::dec << ", created " << state.created << ", written " << state.written;
}

// The renames that never copy, as the replaced call sees them, with their two paths.
struct MoveCall {
  std::wstring kind, from, to;
  bool operator==(const MoveCall& other) const {
    return kind == other.kind && from == other.from && to == other.to;
  }
};
void PrintTo(const MoveCall& call, std::ostream* os) {
  *os << Narrow(call.kind + L" " + call.from + L" -> " + call.to);
}

// The output's volume as Windows answers for one formatted with NTFS (it makes links) and
// for one formatted with FAT or exFAT (it makes none); under Wine every volume answers
// that it makes none.
BOOL WINAPI SaysItMakesLinks(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD flags, LPWSTR,
                             DWORD) {
  *flags = FILE_SUPPORTS_HARD_LINKS;
  return TRUE;
}
BOOL WINAPI SaysItMakesNoLinks(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD flags, LPWSTR,
                               DWORD) {
  *flags = FILE_CASE_PRESERVED_NAMES;
  return TRUE;
}

// What the replaced calls of one run saw: the paths handed to the copy, the renames that
// never copy, the work copy as a move across volumes found it, and the bytes written to
// the output's volume.
struct Recorded {
  std::vector<std::string> copiedFrom;
  std::vector<MoveCall> moves;
  FileState workCopyAtMove;
  ULONGLONG bytesWritten = 0;
};

// The real calls, recording into `record`; the rename that never copies answers "not the
// same device" where `otherVolume` says so.
WorkCopyCalls RecordedCalls(Recorded* record, bool otherVolume = false) {
  WorkCopyCalls calls;
  calls.copyFile = [record](LPCSTR source, LPCSTR destination, BOOL failIfExists) {
    record->copiedFrom.push_back(source);
    return CopyFileA(source, destination, failIfExists);
  };
  calls.move.moveFileEx = [record, otherVolume](LPCWSTR from, LPCWSTR to, DWORD flags) {
    record->moves.push_back({L"rename, flags " + std::to_wstring(flags), from, to});
    if (!otherVolume) return MoveFileExW(from, to, flags);
    record->workCopyAtMove = StateOf(from);
    SetLastError(ERROR_NOT_SAME_DEVICE);
    return FALSE;
  };
  calls.move.writeFile = [record](HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written,
                                  LPOVERLAPPED overlapped) {
    const BOOL done = WriteFile(file, bytes, size, written, overlapped);
    if (done) record->bytesWritten += *written;
    return done;
  };
  return calls;
}

TEST_F(SplitDocumentFileTest, ASameVolumeMoveIsOneRenameOntoTheOutputName) {
  MakeSource(docs_ + L"\\plan.xdw", {kA3Landscape});
  Recorded record;
  Outcome outcome = Split(L"plan.xdw", L"", RecordedCalls(&record));
  EXPECT_EQ(outcome.result, 0);
  EXPECT_THAT(outcome.boxes, IsEmpty());
  const std::wstring output = docs_ + L"\\plan-A3分割.xdw";
  EXPECT_THAT(record.moves, ElementsAre(MoveCall{L"rename, flags 0", workCopy_, output}));
  EXPECT_THAT(ListFolder(docs_), ElementsAre(L"plan-A3分割.xdw", L"plan.xdw"));
  EXPECT_EQ(PageSizes(output), (std::vector<PageSize>{kA4Portrait, kA4Portrait}));
}

// Folders whose output paths come up to MAX_PATH, within one volume and across: every
// output path that fits is moved to, and across volumes nothing but the output is made.
TEST_F(SplitDocumentFileTest, EveryOutputPathWithinMaxPathIsMoved) {
  struct Case {
    const char* what;
    std::wstring fileName;
    std::size_t outputLength;  // without the terminating zero
  } cases[] = {
      {"a short folder", L"plan.xdw", 0},
      {"the longest output path", L"plan.xdw", MAX_PATH - 1},
      {"the longest output path, a short name", L"a.xdw", MAX_PATH - 1},
      {"an output path of 250 characters", L"a.xdw", 250},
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
    // Across volumes both where the file system makes links and where it makes none.
    for (int volumes : {0, 1, 2}) {
      const bool otherVolume = volumes != 0;
      SCOPED_TRACE(std::string(c.what) + (volumes == 0   ? ", one volume"
                                          : volumes == 1 ? ", across volumes"
                                                         : ", across volumes, no links"));
      if (c.outputLength != 0) {
        ASSERT_EQ(output.size(), c.outputLength);
      }
      Recorded record;
      WorkCopyCalls calls = RecordedCalls(&record, otherVolume);
      calls.move.getVolumeInformation = volumes == 1 ? SaysItMakesLinks : SaysItMakesNoLinks;
      Outcome outcome = Split(c.fileName, folder, calls);
      EXPECT_EQ(outcome.result, 0);
      EXPECT_THAT(outcome.boxes, IsEmpty());
      EXPECT_THAT(ListFolder(folder), ElementsAre(outputName, c.fileName));
      EXPECT_THAT(record.moves, ElementsAre(MoveCall{L"rename, flags 0", workCopy_, output}));
      if (otherVolume) {
        // What a move keeps: the bytes, the attributes and the last-write time.
        const FileState moved = StateOf(output);
        EXPECT_EQ(moved.bytes, record.workCopyAtMove.bytes);
        EXPECT_EQ(moved.attributes, record.workCopyAtMove.attributes);
        EXPECT_EQ(moved.written, record.workCopyAtMove.written);
        // Written once, whether the volume makes links or not.
        EXPECT_EQ(record.bytesWritten, moved.bytes.size());
      }
      ASSERT_TRUE(MoveFileW(output.c_str(), shortPath.c_str()));
      EXPECT_EQ(PageSizes(shortPath), (std::vector<PageSize>{kA4Portrait, kA4Portrait}));
      DeleteFileW(shortPath.c_str());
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
  const UniqueFile file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(file);
  EXPECT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &written));
}

constexpr ULONGLONG kMinute = 60ull * 10000000;

// Files a user may keep beside the documents whose names look like a run's own: the
// system's temporary names, old and not open, read-only or hidden, and the names of the
// work files.
struct LookAlike {
  const wchar_t* name;
  ULONGLONG age;
  DWORD attributes;
};
const LookAlike kLookAlikes[] = {
    {L"~tl12345.tmp", 120 * kMinute, 0},
    {L"~tlabcde.tmp", 20 * kMinute, 0},
    {L"~tl00000.tmp", 11 * kMinute, FILE_ATTRIBUTE_READONLY},
    {L"~tlfffff.tmp", 11 * kMinute, FILE_ATTRIBUTE_HIDDEN},
    {L"~tl0000a.tmp", 24 * 60 * kMinute, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
    {L"~Twinleaf-1-2-1.partial", 60 * kMinute, 0},
    {L"Twinleaf.tmp", 60 * kMinute, 0},
    {L"dwPageSplitWork.tmp", 60 * kMinute, FILE_ATTRIBUTE_HIDDEN},
};

// Puts the look-alike files into `folder` and returns what each must still be.
std::map<std::wstring, FileState> MakeLookAlikes(const std::wstring& folder) {
  std::map<std::wstring, FileState> states;
  for (const LookAlike& file : kLookAlikes) {
    const std::wstring path = folder + L"\\" + file.name;
    EXPECT_TRUE(WriteFileBytes(path, "the user's own " + Narrow(file.name)));
    SetLastWrite(path, file.age);
    if (file.attributes != 0) {
      EXPECT_TRUE(SetFileAttributesW(path.c_str(), file.attributes));
    }
    states[file.name] = StateOf(path);
  }
  return states;
}

void ExpectLookAlikesKept(const std::wstring& folder,
                          const std::map<std::wstring, FileState>& states) {
  for (const auto& [name, state] : states) {
    EXPECT_EQ(StateOf(folder + L"\\" + name), state) << Narrow(name);
  }
}

// The folder's names: the look-alikes and `more`, sorted as ListFolder gives them.
std::vector<std::wstring> LookAlikesAnd(std::vector<std::wstring> more) {
  for (const LookAlike& file : kLookAlikes) more.push_back(file.name);
  std::sort(more.begin(), more.end());
  return more;
}

// Nothing of the user's in the output folder is touched, however much it looks like a
// file of a run, whether the output is renamed there or copied from another volume.
TEST_F(SplitDocumentFileTest, TheUsersLookAlikeFilesStayAsTheyWere) {
  for (bool otherVolume : {false, true}) {
    SCOPED_TRACE(otherVolume ? "across volumes" : "one volume");
    const std::wstring folder = docs_ + (otherVolume ? L"\\across" : L"\\one");
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::map<std::wstring, FileState> states = MakeLookAlikes(folder);
    MakeSource(folder + L"\\plan.xdw", {kA3Landscape});
    Recorded record;
    const Outcome outcome = Split(L"plan.xdw", folder, RecordedCalls(&record, otherVolume));
    EXPECT_EQ(outcome.result, 0);
    EXPECT_THAT(outcome.boxes, IsEmpty());
    ExpectLookAlikesKept(folder, states);
    EXPECT_EQ(ListFolder(folder), LookAlikesAnd({L"plan.xdw", L"plan-A3分割.xdw"}));
    EXPECT_EQ(PageSizes(folder + L"\\plan-A3分割.xdw"),
              (std::vector<PageSize>{kA4Portrait, kA4Portrait}));
    for (const auto& [name, state] : states) {
      SetFileAttributesW((folder + L"\\" + name).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
  }
}
// A folder of `length` characters in `volume`, made level by level: a file system
// limits each name, not the path.
std::wstring MakeLongFolder(const std::wstring& volume, std::size_t length, wchar_t letter) {
  std::wstring folder = volume;
  while (folder.size() < length) {
    std::size_t part = std::min<std::size_t>(60, length - folder.size() - 1);
    if (length - folder.size() - 1 - part == 1) --part;  // no room for the next level
    folder += L'\\' + std::wstring(part, letter);
    if (!CreateDirectoryW(folder.c_str(), nullptr)) return std::wstring();
  }
  return folder;
}

// A move across volumes into a folder of 250 characters on a small volume of its own,
// where the output path passes MAX_PATH: a full disk, and a run killed half-way through
// the copy, leave nothing under the output name and nothing else new.
TEST_F(SplitDocumentFileTest, AMoveAcrossVolumesLeavesNoFileWhenItFailsOrIsKilled) {
  NearlyFullVolume volume;
  if (volume.folder().empty()) {
    GTEST_SKIP() << "no small volume: TWINLEAF_FULL_VOLUME is set by scripts/test.sh as root";
  }
  const std::wstring folder = MakeLongFolder(volume.folder(), 250, L'v');
  ASSERT_EQ(folder.size(), 250u);
  const std::wstring source = folder + L"\\plan.xdw";
  const std::wstring output = folder + L"\\plan-A3分割.xdw";
  ASSERT_GE(output.size(), static_cast<std::size_t>(MAX_PATH));
  const std::wstring made = volume.folder() + L"\\plan.xdw";
  MakeDocument(made, {kA3Landscape, kA3Landscape});
  ASSERT_TRUE(MoveFileW(made.c_str(), source.c_str()));
  const std::string sourceBytes = FileBytes(source);

  // Killed: the finished work copy stands in the temporary folder, as the move finds it.
  const std::wstring finished = temp_ + L"finished.tmp";
  const std::string document(256 * 1024, 'd');
  ASSERT_TRUE(WriteFileBytes(finished, document));
  const std::string command = Narrow(L"\"" + testkit::ProgramFolder() + L"\\killed_move.exe\" \"" +
                                     finished + L"\" \"" + output + L"\" write");
  EXPECT_EQ(testkit::RunProcess(command, {}, nullptr, nullptr), 9);
  DeleteFileW(finished.c_str());
  EXPECT_FALSE(Exists(output)) << "a part of the document under the output name";
  EXPECT_THAT(ListFolder(folder), ElementsAre(L"plan.xdw"));

  // A full disk: the real move finds the volumes differ, and the copy runs out of room.
  ASSERT_TRUE(volume.LeaveRoom(0));
  const Outcome outcome = Split(L"plan.xdw", folder);
  EXPECT_EQ(outcome.result, -1);
  ExpectOneBox(outcome, MoveFailed(ERROR_DISK_FULL));
  EXPECT_FALSE(Exists(output));
  EXPECT_THAT(ListFolder(folder), ElementsAre(L"plan.xdw"));
  EXPECT_EQ(FileBytes(source), sourceBytes);
}

// A point at which a run dies during a move across volumes, and what the output's folder
// then holds.
struct KillPoint {
  const wchar_t* point;
  bool links;  // the volume answers that it makes links
  enum { kNothing, kTheWindow, kWholeOutput } left;
};

// Kills a move of a finished work copy into `folder` at each point, with no later run's
// help: the folder then holds nothing, or the whole output, or (killed at the one moment
// where the volume makes no links, between the partial's creation and its disposition) an
// empty partial.
void ExpectKilledMovesLeave(const std::wstring& tempFolder, const std::wstring& folder,
                            const std::vector<KillPoint>& points) {
  const std::wstring finished = tempFolder + L"finished.tmp";
  std::string document(300 * 1024, '\0');
  for (std::size_t i = 0; i < document.size(); ++i) document[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(WriteFileBytes(finished, document));
  const std::wstring output = folder + L"\\plan-A3分割.xdw";
  for (const KillPoint& c : points) {
    SCOPED_TRACE(Narrow(std::wstring(c.point) + (c.links ? L", links" : L", no links")));
    const std::string command =
        Narrow(L"\"" + testkit::ProgramFolder() + L"\\killed_move.exe\" \"" + finished + L"\" \"" +
               output + L"\" " + c.point + (c.links ? L" links" : L""));
    EXPECT_EQ(testkit::RunProcess(command, {}, nullptr, nullptr), 9);
    switch (c.left) {
      case KillPoint::kNothing: EXPECT_THAT(ListFolder(folder), IsEmpty()); break;
      case KillPoint::kTheWindow:
        EXPECT_THAT(ListFolder(folder), ElementsAre(L"plan-A3分割.xdw.partial"));
        EXPECT_EQ(FileBytes(output + L".partial"), "");
        break;
      case KillPoint::kWholeOutput:
        EXPECT_THAT(ListFolder(folder), ElementsAre(L"plan-A3分割.xdw"));
        EXPECT_TRUE(FileBytes(output) == document) << "not the whole document";
        break;
    }
    DeleteFileW(output.c_str());
    DeleteFileW((output + L".partial").c_str());
  }
  DeleteFileW(finished.c_str());
}

// A run killed at each point of a move across volumes, onto a volume that makes links and
// one that makes none.
TEST_F(SplitDocumentFileTest, AMoveAcrossVolumesKilledAnywhereLeavesNothingOrTheWholeOutput) {
  ExpectKilledMovesLeave(temp_, docs_,
                         {
                             {L"write", true, KillPoint::kNothing},
                             {L"setting", true, KillPoint::kNothing},
                             {L"linked", true, KillPoint::kWholeOutput},
                             {L"setting", false, KillPoint::kTheWindow},
                             {L"write", false, KillPoint::kNothing},
                             {L"renamed", false, KillPoint::kNothing},
                             {L"cleared", false, KillPoint::kWholeOutput},
                         });
}

// The temporary folders whose work paths come up to MAX_PATH, in ASCII and in Japanese
// (two bytes a character in the system code page, one of them ending in a byte equal to
// a backslash): each run splits whole or shows the one message, before any copy, and no
// work file stays.
TEST_F(SplitDocumentFileTest, LongTemporaryFoldersSplitOrAreRefusedBeforeTheCopy) {
  MakeSource(docs_ + L"\\plan.xdw", {kA3Landscape});
  const std::wstring output = docs_ + L"\\plan-A3分割.xdw";
  const std::wstring base = root_.File(L"t");
  ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
  int refused = 0, split = 0;
  for (wchar_t letter : {L'a', L'表'}) {
    for (std::size_t length = 236; length <= 259; ++length) {
      // The folder as the system gives it ends with a backslash; `length` counts it.
      const std::wstring parent = base + L"\\" + std::to_wstring(length) + (letter == L'a' ? L"a" : L"j");
      ASSERT_TRUE(CreateDirectoryW(parent.c_str(), nullptr));
      const std::wstring folder = MakeLongFolder(parent, length - 1, letter) + L"\\";
      SCOPED_TRACE(Narrow(folder));
      ASSERT_EQ(folder.size(), length);
      // The splitter takes the narrow folder and adds the work image's name.
      const bool fits = Narrow(folder).size() + std::strlen("dwPageSplitWork.tmp") < MAX_PATH;
      Recorded record;
      Outcome outcome;
      {
        const testkit::TempPathOverride temp(folder);
        outcome = Split(L"plan.xdw", L"", RecordedCalls(&record));
      }
      EXPECT_THAT(ListFolder(folder), IsEmpty()) << "a work file left";
      if (fits && outcome.result == 0) {
        ++split;
        EXPECT_THAT(outcome.boxes, IsEmpty());
        EXPECT_EQ(PageSizes(output), (std::vector<PageSize>{kA4Portrait, kA4Portrait}));
        DeleteFileW(output.c_str());
      } else if (fits) {
        // The document calls may still find the work copy's path too long for their own
        // files beside it: then the page split fails, and says so once.
        ASSERT_EQ(outcome.boxes.size(), 1u);
        EXPECT_EQ(outcome.boxes[0].box.text.rfind(L"plan.xdwのページ分割で失敗しました。", 0), 0u)
            << Narrow(outcome.boxes[0].box.text);
      } else {
        ++refused;
        EXPECT_EQ(outcome.result, -1);
        ExpectOneBox(outcome, kTempFolderFailed);
        EXPECT_THAT(record.copiedFrom, IsEmpty()) << "copied before the refusal";
      }
      EXPECT_THAT(ListFolder(docs_), ElementsAre(L"plan.xdw"));
    }
  }
  EXPECT_GT(split, 0);
  EXPECT_GT(refused, 0);
}

std::wstring Environment(const wchar_t* name) {
  wchar_t value[MAX_PATH] = L"";
  const DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(value, n) : std::wstring();
}

// Two runs at once whose temporary folder is one folder spelt two ways: the second
// waits for the first, which is held at its save with its work copy open, and each
// output is the split of its own source.
TEST_F(SplitDocumentFileTest, OneTemporaryFolderSpeltTwoWaysIsUsedByOneRunAtATime) {
  const std::wstring longFolder = root_.File(L"Temporary Files Of The Desk") + L"\\";
  ASSERT_TRUE(CreateDirectoryW(longFolder.c_str(), nullptr));
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetShortPathNameW(longFolder.c_str(), buffer, MAX_PATH);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
  const std::wstring shortFolder(buffer, n);
  ASSERT_NE(shortFolder, longFolder);
  // The test command maps a second drive to the share's folder.
  const std::wstring run = L"run-" + std::to_wstring(GetCurrentProcessId()) + L"-temp\\";
  const std::wstring shareFolder = Environment(L"TWINLEAF_SHARE_FOLDER");
  const std::wstring shareDrive = Environment(L"TWINLEAF_SHARE_DRIVE");
  struct Case {
    const char* what;
    std::wstring first, second;
  } cases[] = {
      {"the short name, then the long one", shortFolder, longFolder},
      {"one drive, then another", shareFolder + L"\\" + run, shareDrive + L"\\" + run},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (shareFolder.empty() || shareDrive.empty()) {
      if (c.first != shortFolder) continue;  // no second drive without the test command
    }
    if (!Exists(c.second)) {
      ASSERT_TRUE(CreateDirectoryW(c.second.c_str(), nullptr));
    }
    const std::wstring a = L"a" + std::to_wstring(index) + L".xdw";
    const std::wstring b = L"b" + std::to_wstring(index++) + L".xdw";
    MakeSource(docs_ + L"\\" + a, {kA3Landscape});
    MakeSource(docs_ + L"\\" + b, {kA3Landscape, kA4Portrait, kA3Landscape});
    {
      testkit::Hold firstSave;
      const testkit::Faults faults(firstSave.Entry("XDW_SaveDocument", 1));
      std::unique_ptr<testkit::TempPathOverride> temp =
          std::make_unique<testkit::TempPathOverride>(c.first);
      SplitCall first(owner_, docs_, a, 100);
      ASSERT_TRUE(firstSave.WaitUntilHeld());
      temp.reset();  // the next one saves and restores the fixture's folder, not this one
      temp = std::make_unique<testkit::TempPathOverride>(c.second);
      SplitCall second(owner_, docs_, b, 100);
      uitest::Pump(300);
      EXPECT_FALSE(second.done()) << "the second run did not wait";
      firstSave.Release();
      const Outcome firstOutcome = first.Finish(c.second + kWorkCopyName);
      const Outcome secondOutcome = second.Finish(c.second + kWorkCopyName);
      EXPECT_EQ(firstOutcome.result, 0);
      EXPECT_EQ(secondOutcome.result, 0);
      EXPECT_THAT(firstOutcome.boxes, IsEmpty());
      EXPECT_THAT(secondOutcome.boxes, IsEmpty());
    }
    EXPECT_EQ(PageSizes(docs_ + L"\\" + a.substr(0, 2) + L"-A3分割.xdw"),
              (std::vector<PageSize>{kA4Portrait, kA4Portrait}));
    EXPECT_EQ(PageSizes(docs_ + L"\\" + b.substr(0, 2) + L"-A3分割.xdw"),
              (std::vector<PageSize>{kA4Portrait, kA4Portrait, kA4Portrait, kA4Portrait,
                                     kA4Portrait}));
    EXPECT_THAT(ListFolder(c.second), IsEmpty());
    if (c.first != shortFolder) RemoveTree(c.second);
  }
}

// A page image a killed run left in the temporary folder goes with the next run, also
// one that renders no page; a temporary folder given as "\\?\..." works as any other.
TEST_F(SplitDocumentFileTest, TheNextRunRemovesAKilledRunsPageImage) {
  struct Case {
    const char* what;
    std::wstring tempFolder;
    std::vector<PageSize> pages, split;
  } cases[] = {
      {"no A3 page", temp_, {kA4Portrait}, {kA4Portrait}},
      {"an A3 page", temp_, {kA3Landscape}, {kA4Portrait, kA4Portrait}},
      {"no A3 page, a \\\\?\\ folder", L"\\\\?\\" + temp_, {kA4Portrait}, {kA4Portrait}},
      {"an A3 page, a \\\\?\\ folder", L"\\\\?\\" + temp_, {kA3Landscape},
       {kA4Portrait, kA4Portrait}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring name = L"plan" + std::to_wstring(index++) + L".xdw";
    MakeSource(docs_ + L"\\" + name, c.pages);
    ASSERT_TRUE(WriteFileBytes(temp_ + L"dwPageSplitWork.tmp", "a page of a killed run"));
    Outcome outcome;
    {
      const testkit::TempPathOverride temp(c.tempFolder);
      outcome = Split(name);
    }
    EXPECT_EQ(outcome.result, 0);
    EXPECT_THAT(outcome.boxes, IsEmpty());
    EXPECT_EQ(PageSizes(docs_ + L"\\" + name.substr(0, name.size() - 4) + L"-A3分割.xdw"), c.split);
    EXPECT_THAT(ListFolder(temp_), IsEmpty());
  }
}

// Documents on a share (a folder that Wine serves as \\fileserver\docs, set up by the
// test command): a run splits there as on a drive, with the temporary folder on the
// share's own file system and on another, and the user's look-alike files stay.
TEST_F(SplitDocumentFileTest, DocumentsOnAShareSplitAsOnADrive) {
  wchar_t share[MAX_PATH] = L"", local[MAX_PATH] = L"";
  if (!GetEnvironmentVariableW(L"TWINLEAF_SHARE", share, MAX_PATH) ||
      !GetEnvironmentVariableW(L"TWINLEAF_SHARE_FOLDER", local, MAX_PATH)) {
    GTEST_SKIP() << "no share: TWINLEAF_SHARE is set by scripts/test.sh";
  }
  NearlyFullVolume otherVolume;
  const std::wstring run = L"run-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring sameVolumeTemp = std::wstring(local) + L"\\" + run + L"-temp\\";
  struct Case {
    const char* what;
    std::wstring tempFolder;
  } cases[] = {
      {"temporary folder on the share's file system", sameVolumeTemp},
      {"temporary folder on another", otherVolume.folder().empty() ? L"" : otherVolume.folder() + L"\\temp\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.tempFolder.empty()) continue;  // no second file system without the small volume
    const std::wstring onShare = std::wstring(share) + L"\\" + run;
    const std::wstring onDisk = std::wstring(local) + L"\\" + run;
    RemoveTree(onDisk);
    ASSERT_TRUE(CreateDirectoryW(onDisk.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(c.tempFolder.c_str(), nullptr));
    const std::map<std::wstring, FileState> states = MakeLookAlikes(onShare);
    MakeSource(onDisk + L"\\plan.xdw", {kA3Landscape});
    Outcome outcome;
    {
      const testkit::TempPathOverride temp(c.tempFolder);
      outcome = Split(L"plan.xdw", onShare);
    }
    EXPECT_EQ(outcome.result, 0);
    EXPECT_THAT(outcome.boxes, IsEmpty());
    EXPECT_EQ(PageSizes(onDisk + L"\\plan-A3分割.xdw"),
              (std::vector<PageSize>{kA4Portrait, kA4Portrait}));
    ExpectLookAlikesKept(onShare, states);
    EXPECT_EQ(ListFolder(onShare), LookAlikesAnd({L"plan.xdw", L"plan-A3分割.xdw"}));
    EXPECT_THAT(ListFolder(c.tempFolder), IsEmpty());
    ExpectSourcesUnchanged();
    sources_.clear();
    for (const auto& [name, state] : states) {
      SetFileAttributesW((onShare + L"\\" + name).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    RemoveTree(onDisk);
    RemoveTree(c.tempFolder);
  }
}

// A folder that is no network path never becomes one: a folder the desk did not give
// (or that did not convert) and one rooted without a drive, whatever its separators,
// are refused before any file call, as a copy that failed. Shares have their own test.
TEST_F(SplitDocumentFileTest, OnlyAFolderThatIsANetworkPathIsLookedForOnTheNetwork) {
  MakeSource(docs_ + L"\\plan.xdw", {kA3Landscape});
  const wchar_t* const folders[] = {L"", L"\\docs", L"/\\docs", L"\\/docs", L"//docs", L"/docs"};
  for (const wchar_t* folder : folders) {
    SCOPED_TRACE(Narrow(folder));
    Recorded record;
    SplitCall call(owner_, folder, L"plan.xdw", 100, RecordedCalls(&record));
    Outcome outcome = call.Finish(workCopy_);
    EXPECT_EQ(outcome.result, -1);
    ExpectOneBox(outcome, kCopyFailed);
    EXPECT_THAT(record.copiedFrom, IsEmpty());
    EXPECT_THAT(ListFolder(docs_), ElementsAre(L"plan.xdw"));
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

BOOL WINAPI OtherVolume(LPCWSTR, LPCWSTR, DWORD) {
  SetLastError(ERROR_NOT_SAME_DEVICE);
  return FALSE;
}

// Another program takes the chosen output name just before the move, which then renames
// within the volume or finds the volumes differ.
BOOL WINAPI TakeNameThenRename(LPCWSTR from, LPCWSTR to, DWORD flags) {
  WriteFileBytes(to, "came first");
  return MoveFileExW(from, to, flags);
}
BOOL WINAPI TakeNameThenOtherVolume(LPCWSTR, LPCWSTR to, DWORD) {
  WriteFileBytes(to, "came first");
  SetLastError(ERROR_NOT_SAME_DEVICE);
  return FALSE;
}

// A file system that takes no delete disposition.
BOOL WINAPI RefuseDisposition(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info,
                              DWORD size) {
  if (kind != FileDispositionInfo) return SetFileInformationByHandle(file, kind, info, size);
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// A system code page conversion that fails on the temporary folder alone.
std::string TempFolderUnconverted(const std::wstring& wide) {
  wchar_t temp[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, temp);
  if (length > 0 && length < MAX_PATH && wide == temp) return std::string();
  return ToSystemCodePage(wide);
}

// The calls a failure case replaces for its run.
enum class CallFault {
  kNone,
  kGetAttributes,
  kSetAttributes,
  kNameTakenFirst,
  kNameTakenFirstAcrossVolumes,
  kNameTakenFirstAcrossVolumesNoLinks,
  kDispositionRefused,
  kTempFolderUnconverted,
};

WorkCopyCalls CallsFor(CallFault fault) {
  WorkCopyCalls calls;
  switch (fault) {
    case CallFault::kNone: break;
    case CallFault::kGetAttributes: calls.getFileAttributes = FailGetAttributes; break;
    case CallFault::kSetAttributes: calls.setFileAttributes = FailSetAttributes; break;
    case CallFault::kNameTakenFirst: calls.move.moveFileEx = TakeNameThenRename; break;
    case CallFault::kNameTakenFirstAcrossVolumes:
      calls.move.moveFileEx = TakeNameThenOtherVolume;
      calls.move.getVolumeInformation = SaysItMakesLinks;
      break;
    case CallFault::kNameTakenFirstAcrossVolumesNoLinks:
      calls.move.moveFileEx = TakeNameThenOtherVolume;
      calls.move.getVolumeInformation = SaysItMakesNoLinks;
      break;
    case CallFault::kDispositionRefused:
      calls.move.moveFileEx = OtherVolume;
      calls.move.getVolumeInformation = SaysItMakesNoLinks;
      calls.move.setFileInformation = RefuseDisposition;
      break;
    case CallFault::kTempFolderUnconverted: calls.toSystemCodePage = TempFolderUnconverted; break;
  }
  return calls;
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
// runs with the case's temporary folder, faults and calls, and must fail with one box.
// A row names only what differs from the plain run of plan.xdw.
struct FailureCase {
  const char* what;
  std::wstring fileName = L"plan.xdw";
  bool longTemporaryFolder = false;
  std::string faults = {};
  CallFault calls = CallFault::kNone;
  bool readOnlySource = false;
  std::vector<std::wstring> moreSources = {};  // more A3 sources, checked unchanged
  std::vector<MovedDocument> moved = {};
  int result = -1;
  std::wstring text = {};
  bool workCopyWhileShown = false;
  std::vector<std::wstring> leftInFolder = {L"plan.xdw"};
  std::vector<std::pair<std::wstring, std::string>> bytesAfter = {};  // files and their content
};

TEST_F(SplitDocumentFileTest, EveryFailureIsShownAndLeavesNoOutput) {
  const FailureCase cases[] = {
      {.what = "temporary folder too long", .longTemporaryFolder = true,
       .text = kTempFolderFailed},
      {.what = "source missing", .fileName = L"missing.xdw", .text = kCopyFailed},
      {.what = "source path far beyond the file calls' limit",
       .fileName = std::wstring(600, L'n') + L".xdw", .text = kCopyFailed},
      {.what = "name outside the code page", .fileName = L"한.xdw",
       .moved = {{L"한.xdw", kA3Landscape}}, .text = kCopyFailed,
       .leftInFolder = {L"plan.xdw", L"한.xdw"}},
      // é has a best fit of e here: the narrow path would name plane.xdw instead.
      {.what = "temporary folder that does not convert",
       .calls = CallFault::kTempFolderUnconverted, .text = kCopyFailed},
      {.what = "name with a best-fit letter", .fileName = L"plané.xdw",
       .moreSources = {L"plane.xdw"}, .moved = {{L"plané.xdw", kA4Portrait}},
       .text = kCopyFailed, .leftInFolder = {L"plan.xdw", L"plane.xdw", L"plané.xdw"}},
      {.what = "attributes unreadable", .calls = CallFault::kGetAttributes,
       .text = kAttributesUnread},
      {.what = "attributes unchangeable", .calls = CallFault::kSetAttributes,
       .text = kAttributesUnset},
      {.what = "split fails with -1", .faults = "XDW_GetDocumentInformation#1=-1",
       .text = SplitFailed(L"ffffffff"), .workCopyWhileShown = true},
      {.what = "split fails with a document code",
       .faults = "XDW_GetPageInformation#1=" + std::to_string(XDW_E_CORRUPT),
       .result = XDW_E_CORRUPT, .text = SplitFailed(L"e0d20009"), .workCopyWhileShown = true},
      {.what = "the close after the save fails", .faults = "XDW_CloseDocumentHandle#1=-13",
       .result = -13, .text = SplitFailed(L"fffffff3"), .workCopyWhileShown = true},
      // The work copy keeps the source's read-only bit when it cannot be cleared; it
      // must go all the same.
      {.what = "attributes unchangeable on a read-only work copy",
       .calls = CallFault::kSetAttributes, .readOnlySource = true, .text = kAttributesUnset},
      {.what = "output name taken before the move", .calls = CallFault::kNameTakenFirst,
       .text = MoveFailed(ERROR_ALREADY_EXISTS),
       .leftInFolder = {L"plan-A3分割.xdw", L"plan.xdw"},
       .bytesAfter = {{L"plan-A3分割.xdw", "came first"}}},
      {.what = "output name taken before a move across volumes",
       .calls = CallFault::kNameTakenFirstAcrossVolumes, .text = MoveFailed(ERROR_ALREADY_EXISTS),
       .leftInFolder = {L"plan-A3分割.xdw", L"plan.xdw"},
       .bytesAfter = {{L"plan-A3分割.xdw", "came first"}}},
      {.what = "output name taken before a move across volumes that makes no links",
       .calls = CallFault::kNameTakenFirstAcrossVolumesNoLinks, .text = MoveFailed(ERROR_ALREADY_EXISTS),
       .leftInFolder = {L"plan-A3分割.xdw", L"plan.xdw"},
       .bytesAfter = {{L"plan-A3分割.xdw", "came first"}}},
      {.what = "a volume that makes no links and takes no delete disposition",
       .calls = CallFault::kDispositionRefused, .text = MoveFailed(ERROR_INVALID_PARAMETER)},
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
    if (c.readOnlySource) {
      ASSERT_TRUE(SetFileAttributesW((docs_ + L"\\plan.xdw").c_str(), FILE_ATTRIBUTE_READONLY));
    }

    Outcome outcome;
    {
      const testkit::TempPathOverride temp(c.longTemporaryFolder ? longFolder : temp_);
      const testkit::Faults faults(c.faults);
      outcome = Split(c.fileName, L"", CallsFor(c.calls));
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

// The Linux path of a Windows path, as Wine maps it.
std::string UnixPath(const std::wstring& path) {
  using UnixName = char*(CDECL*)(LPCWSTR);
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) return std::string();
  char* name = unixName(path.c_str());
  if (name == nullptr) return std::string();
  std::string result(name);
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

// Runs a Linux shell command (Wine starts Linux programs as it starts its own) and waits
// until it has run. The command goes in a script in `folder`, so that its paths reach the
// shell as Linux spells them, whatever code page the command line would pass through; and
// since the process Wine reports ends before the Linux one, the script leaves a mark there
// when it is done.
void RunLinux(const std::string& command, const std::wstring& folder) {
  const std::wstring script = folder + L"\\run.sh", mark = folder + L"\\ran.mark";
  DeleteFileW(mark.c_str());
  ASSERT_TRUE(WriteFileBytes(script, command + "\ntouch '" + UnixPath(mark) + "'\n"));
  testkit::RunProcess("Z:/bin/sh \"" + UnixPath(script) + "\"", {}, nullptr, nullptr);
  EXPECT_TRUE(uitest::WaitUntil([&] { return Exists(mark); })) << command;
  DeleteFileW(mark.c_str());
  DeleteFileW(script.c_str());
}

// What holds a name of the run's: a link of the user's, made in Linux since Wine makes no
// symbolic links, to a file or a folder of the user's elsewhere.
enum class LinkKind { kSymbolicToFile, kHardToFile, kHardToReadOnlyFile, kSymbolicToFolder, kDangling };

// Every name a run uses, held by each kind of link: the user's file behind it keeps its
// bytes, attributes and times; the run splits as usual, the output under the next free
// name where the link holds the output's, and nothing is written through the link. The
// work files' names hold the same whether or not a page is rendered.
TEST_F(SplitDocumentFileTest, LinksUnderTheRunsNamesLeaveTheFilesBehindThemAsTheyWere) {
  if (UnixPath(temp_).empty()) GTEST_SKIP() << "not under Wine: the links are made in Linux";
  struct Case {
    const char* what;
    std::wstring name;  // in the temporary folder, or the documents' folder for the output
    bool inTemp;
    LinkKind kind;
    bool otherVolume = false;
  };
  const std::wstring copyName = kWorkCopyName, imageName = L"dwPageSplitWork.tmp",
                     outputName = L"plan-A3分割.xdw";
  const Case cases[] = {
      {"work copy, symbolic link to a file", copyName, true, LinkKind::kSymbolicToFile},
      {"work copy, hard link to a file", copyName, true, LinkKind::kHardToFile},
      {"work copy, hard link to a read-only file", copyName, true, LinkKind::kHardToReadOnlyFile},
      {"work copy, symbolic link to a folder", copyName, true, LinkKind::kSymbolicToFolder},
      {"work copy, dangling link", copyName, true, LinkKind::kDangling},
      {"work image, symbolic link to a file", imageName, true, LinkKind::kSymbolicToFile},
      {"work image, hard link to a file", imageName, true, LinkKind::kHardToFile},
      {"work image, hard link to a read-only file", imageName, true, LinkKind::kHardToReadOnlyFile},
      {"work image, symbolic link to a folder", imageName, true, LinkKind::kSymbolicToFolder},
      {"work image, dangling link", imageName, true, LinkKind::kDangling},
      {"output, dangling link", outputName, false, LinkKind::kDangling},
      {"output, dangling link, across volumes", outputName, false, LinkKind::kDangling, true},
      {"output, symbolic link to a file", outputName, false, LinkKind::kSymbolicToFile},
      {"output, hard link to a file", outputName, false, LinkKind::kHardToFile},
      {"output, symbolic link to a folder", outputName, false, LinkKind::kSymbolicToFolder},
  };
  const std::wstring users = root_.File(L"users");
  ASSERT_TRUE(CreateDirectoryW(users.c_str(), nullptr));
  const std::wstring userFile = users + L"\\mine.txt", userFolder = users + L"\\folder";
  ASSERT_TRUE(WriteFileBytes(userFile, "the user's 21 bytes.."));
  SetLastWrite(userFile, 60 * kMinute);
  ASSERT_TRUE(CreateDirectoryW(userFolder.c_str(), nullptr));
  MakeSource(docs_ + L"\\plan.xdw", {kA3Landscape});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring link = (c.inTemp ? temp_ : docs_ + L"\\") + c.name;
    const bool readOnly = c.kind == LinkKind::kHardToReadOnlyFile;
    if (readOnly) {
      ASSERT_TRUE(SetFileAttributesW(userFile.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    switch (c.kind) {
      case LinkKind::kSymbolicToFile:
        RunLinux("ln -s '" + UnixPath(userFile) + "' '" + UnixPath(link) + "'", users);
        break;
      case LinkKind::kHardToFile:
      case LinkKind::kHardToReadOnlyFile:
        ASSERT_TRUE(CreateHardLinkW(link.c_str(), userFile.c_str(), nullptr));
        break;
      case LinkKind::kSymbolicToFolder:
        RunLinux("ln -s '" + UnixPath(userFolder) + "' '" + UnixPath(link) + "'", users);
        break;
      case LinkKind::kDangling:
        RunLinux("ln -s '" + UnixPath(users) + "/gone' '" + UnixPath(link) + "'", users);
        break;
    }
    if (c.kind != LinkKind::kDangling) {
      ASSERT_TRUE(Exists(link)) << "no link made";
    }
    const FileState before = StateOf(userFile);

    Recorded record;
    const Outcome outcome = Split(L"plan.xdw", L"", RecordedCalls(&record, c.otherVolume));
    EXPECT_EQ(outcome.result, 0);
    EXPECT_THAT(outcome.boxes, IsEmpty());
    const std::wstring output = docs_ + (c.inTemp ? L"\\plan-A3分割.xdw" : L"\\plan-A3分割-2.xdw");
    EXPECT_EQ(PageSizes(output), (std::vector<PageSize>{kA4Portrait, kA4Portrait}));
    EXPECT_EQ(StateOf(userFile), before);
    EXPECT_THAT(ListFolder(userFolder), IsEmpty());
    // Nothing of the run's stays beside the link, and the link itself stays.
    const std::vector<std::wstring> left = ListFolder(c.inTemp ? temp_ : docs_);
    std::vector<std::wstring> expected = {c.name};
    if (c.kind == LinkKind::kDangling) expected.clear();  // Wine lists no dangling link
    if (!c.inTemp) expected = {L"plan-A3分割-2.xdw", outputName, L"plan.xdw"};
    if (!c.inTemp && c.kind == LinkKind::kDangling) expected = {L"plan-A3分割-2.xdw", L"plan.xdw"};
    EXPECT_EQ(left, expected);
    if (c.kind == LinkKind::kHardToFile || readOnly) {
      EXPECT_EQ(FileBytes(link), "the user's 21 bytes..");
    }

    RunLinux("rm -f '" + UnixPath(link) + "'", users);
    EXPECT_FALSE(Exists(link));
    DeleteFileW(output.c_str());
    if (readOnly) {
      ASSERT_TRUE(SetFileAttributesW(userFile.c_str(), FILE_ATTRIBUTE_NORMAL));
    }
  }
}

// A destination volume that makes no links, an exFAT image the test command mounts (as
// root) and maps as a drive, named in TWINLEAF_NO_LINKS_VOLUME, with the temporary folder on
// another: the document is written there once, a name taken meanwhile shows the rename's
// code, and a run killed at each point leaves nothing, the whole output, or the one moment's
// empty partial.
TEST_F(SplitDocumentFileTest, ADestinationWithoutLinksGetsTheDocumentWrittenOnce) {
  const std::wstring volume = Environment(L"TWINLEAF_NO_LINKS_VOLUME");
  if (volume.empty()) {
    GTEST_SKIP() << "no volume without links: TWINLEAF_NO_LINKS_VOLUME is set by scripts/test.sh "
                    "as root, with exfatprogs and exfat-fuse";
  }
  const std::wstring folder = volume + L"\\run-" + std::to_wstring(GetCurrentProcessId());
  RemoveTree(folder);
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring made = docs_ + L"\\made.xdw";
  MakeDocument(made, {kA3Landscape, kA4Portrait, kA3Landscape});
  ASSERT_TRUE(CopyFileW(made.c_str(), (folder + L"\\plan.xdw").c_str(), TRUE));
  DeleteFileW(made.c_str());
  sources_[folder + L"\\plan.xdw"] = FileBytes(folder + L"\\plan.xdw");
  const std::wstring output = folder + L"\\plan-A3分割.xdw";

  Recorded record;  // the real rename finds the volumes differ
  Outcome outcome = Split(L"plan.xdw", folder, RecordedCalls(&record));
  EXPECT_EQ(outcome.result, 0);
  EXPECT_THAT(outcome.boxes, IsEmpty());
  EXPECT_EQ(PageSizes(output), (std::vector<PageSize>(5, kA4Portrait)));
  EXPECT_EQ(record.bytesWritten, FileBytes(output).size()) << "not written once";
  EXPECT_THAT(ListFolder(folder), ElementsAre(L"plan-A3分割.xdw", L"plan.xdw"));
  ASSERT_TRUE(DeleteFileW(output.c_str()));

  WorkCopyCalls taken;
  taken.move.moveFileEx = TakeNameThenRename;  // the real rename finds the volumes differ
  outcome = Split(L"plan.xdw", folder, taken);
  EXPECT_EQ(outcome.result, -1);
  ExpectOneBox(outcome, MoveFailed(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(FileBytes(output), "came first");
  EXPECT_THAT(ListFolder(folder), ElementsAre(L"plan-A3分割.xdw", L"plan.xdw"));
  ASSERT_TRUE(DeleteFileW(output.c_str()));
  ExpectSourcesUnchanged();
  sources_.clear();
  ASSERT_TRUE(DeleteFileW((folder + L"\\plan.xdw").c_str()));

  ExpectKilledMovesLeave(temp_, folder,
                         {
                             {L"setting", false, KillPoint::kTheWindow},
                             {L"write", false, KillPoint::kNothing},
                             {L"renamed", false, KillPoint::kNothing},
                             {L"cleared", false, KillPoint::kWholeOutput},
                         });
  RemoveTree(folder);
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
