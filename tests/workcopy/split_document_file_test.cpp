// SplitDocumentFile end to end, on real documents in a fresh folder with the
// temporary folder pointed at a fresh folder of its own. The routine runs on a worker
// thread; the test thread reads and dismisses its message boxes as a user would.
// After every case the source documents are unchanged and no work file is left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "RunSignals.h"
#include "WorkCopy.h"
#include "WorkCopyPaths.h"
#include "WorkCopySeams.h"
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

struct PageSize {
  int width;
  int height;
  bool operator==(const PageSize& o) const { return width == o.width && height == o.height; }
};
void PrintTo(const PageSize& p, std::ostream* os) { *os << p.width << "x" << p.height; }

constexpr PageSize kA3Landscape{42000, 29700};
constexpr PageSize kA4Portrait{21000, 29700};

std::string Narrow(const std::wstring& wide) { return ToSystemCodePage(wide); }

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadBytes(const std::wstring& path) {
  std::string bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                            nullptr) && written == bytes.size();
  return CloseHandle(file) && ok;
}

void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

// Names in a folder, sorted.
std::vector<std::wstring> Listing(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

// A document whose pages carry a small grey raster, made through the document API.
void MakeDocument(const std::wstring& path, const std::vector<PageSize>& pages) {
  const std::string narrow = Narrow(path);
  ASSERT_EQ(XdwTest_CreateDocument(narrow.c_str()), 0) << narrow;
  XDW_OPEN_MODE mode{sizeof(XDW_OPEN_MODE), XDW_OPEN_EDIT, 1};
  XDW_DOCUMENT_HANDLE handle = nullptr;
  ASSERT_EQ(XDW_OpenDocumentHandle(narrow.c_str(), &handle, &mode), 0) << narrow;
  constexpr int kDpi = 20;
  int position = 1;
  for (const PageSize& page : pages) {
    const int pixelWidth = page.width * kDpi / 2540;
    const int pixelHeight = page.height * kDpi / 2540;
    const int stride = (pixelWidth + 3) & ~3;
    std::vector<unsigned char> pixels(static_cast<size_t>(stride) * pixelHeight);
    for (int y = 0; y < pixelHeight; ++y) {
      for (int x = 0; x < pixelWidth; ++x) pixels[y * stride + x] = (x * 255) / pixelWidth;
    }
    XDWTEST_RASTER_PAGE raster{sizeof raster, page.width, page.height, kDpi, 1, 0,
                               pixelWidth, pixelHeight, stride, pixels.data()};
    EXPECT_EQ(XdwTest_InsertRasterPage(handle, position++, &raster), 0);
  }
  EXPECT_EQ(XDW_SaveDocument(handle, nullptr), 0);
  EXPECT_EQ(XDW_CloseDocumentHandle(handle, nullptr), 0);
}

// Page sizes of a document; empty when it cannot be read.
std::vector<PageSize> PageSizes(const std::wstring& path) {
  std::vector<PageSize> sizes;
  const std::string narrow = Narrow(path);
  XDW_OPEN_MODE mode{sizeof(XDW_OPEN_MODE), XDW_OPEN_READ, 1};
  XDW_DOCUMENT_HANDLE handle = nullptr;
  if (XDW_OpenDocumentHandle(narrow.c_str(), &handle, &mode) != 0) return sizes;
  XDW_DOCUMENT_INFO info{sizeof info, 0, {}};
  if (XDW_GetDocumentInformation(handle, &info) == 0) {
    for (int p = 1; p <= info.pageCount; ++p) {
      XDW_PAGE_INFO page{};
      page.size = sizeof page;
      if (XDW_GetPageInformation(handle, p, &page) != 0) break;
      sizes.push_back({page.width, page.height});
    }
  }
  XDW_CloseDocumentHandle(handle, nullptr);
  return sizes;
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
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    root_ = std::wstring(temp) + L"twinleaf-workcopy-" + std::to_wstring(GetCurrentProcessId());
    RemoveTree(root_);
    docs_ = root_ + L"\\docs";
    temp_ = root_ + L"\\temp\\";
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(docs_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(temp_.c_str(), nullptr));
    SaveVariable(L"TMP");
    SaveVariable(L"TEMP");
    SetEnvironmentVariableW(L"TMP", temp_.c_str());
    SetEnvironmentVariableW(L"TEMP", temp_.c_str());
    workCopy_ = temp_ + kWorkCopyName;

    owner_ = CreateWindowExW(0, L"STATIC", L"SplitDocumentFile owner", WS_OVERLAPPEDWINDOW, 0, 0,
                             200, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner_, nullptr);
    g_hCancelEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(g_hCancelEvent, nullptr);
    XdwTest_SetFaults(nullptr);
  }

  void TearDown() override {
    ExpectSourcesUnchanged();
    EXPECT_FALSE(Exists(workCopy_)) << "work copy left behind";
    EXPECT_FALSE(Exists(temp_ + L"dwPageSplitWork.tmp")) << "work image left behind";
    XdwTest_SetFaults(nullptr);
    g_workCopySeams = WorkCopySeams();
    CloseHandle(g_hCancelEvent);
    g_hCancelEvent = nullptr;
    DestroyWindow(owner_);
    for (const auto& [name, value] : savedVariables_) {
      SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
    }
    for (const std::wstring& path : extraFiles_) {
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path.c_str());
    }
    RemoveTree(root_);
  }

  void ExpectSourcesUnchanged() {
    for (const auto& [path, bytes] : sources_) {
      EXPECT_TRUE(ReadBytes(path) == bytes) << "source changed: " << Narrow(path);
    }
  }

  void SaveVariable(const wchar_t* name) {
    wchar_t value[32767] = L"";
    GetEnvironmentVariableW(name, value, 32767);
    savedVariables_[name] = value;
  }

  // A source document, remembered so that TearDown can check it is unchanged.
  void MakeSource(const std::wstring& path, const std::vector<PageSize>& pages) {
    MakeDocument(path, pages);
    sources_[path] = ReadBytes(path);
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

  std::wstring root_, docs_, temp_, workCopy_;
  HWND owner_ = nullptr;
  std::map<std::wstring, std::string> sources_;
  std::map<std::wstring, std::wstring> savedVariables_;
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

  EXPECT_THAT(Listing(docs_), ElementsAre(L"plan-A3分割-2.xdw", L"plan-A3分割.xdw", L"plan.xdw"));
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
    const std::vector<std::wstring> names = Listing(c.outputFolder);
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
      ASSERT_TRUE(WriteBytes(folder + L"\\" + name, "taken"));
    }
    for (const std::wstring& name : c.takenFolders) {
      ASSERT_TRUE(CreateDirectoryW((folder + L"\\" + name).c_str(), nullptr));
    }

    Outcome outcome = Split(L"plan.xdw", folder);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_THAT(outcome.boxes, IsEmpty());
    EXPECT_EQ(PageSizes(folder + L"\\" + c.expected), (std::vector<PageSize>{kA4Portrait}));
    for (const std::wstring& name : c.takenFiles) {
      EXPECT_EQ(ReadBytes(folder + L"\\" + name), "taken") << Narrow(name);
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
  SetEvent(g_hCancelEvent);
  outcome = Split(L"plan.xdw");
  EXPECT_EQ(outcome.result, 1);
  EXPECT_FALSE(Exists(workCopy_));
  EXPECT_NE(GetFileAttributesW(source.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(SplitDocumentFileTest, LeftoverWorkCopyIsOverwritten) {
  MakeSource(docs_ + L"\\plan.xdw", {kA3Landscape});
  ASSERT_TRUE(WriteBytes(workCopy_, "left by an earlier run"));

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
  g_workCopySeams.copyFile = CopyRefusingProtectedDestination;
  int n = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteBytes(workCopy_, "left by an earlier run"));
    ASSERT_TRUE(SetFileAttributesW(workCopy_.c_str(), c.attributes));
    // What a process that died during a save of the work copy leaves beside it.
    ASSERT_TRUE(WriteBytes(staleSave, "half a document"));

    Outcome outcome = Split(L"plan.xdw");
    EXPECT_EQ(outcome.result, 0);
    EXPECT_THAT(outcome.boxes, IsEmpty());
    const std::wstring output =
        docs_ + L"\\plan-A3分割" + (n == 1 ? L"" : L"-" + std::to_wstring(n)) + L".xdw";
    EXPECT_EQ(PageSizes(output), (std::vector<PageSize>{kA4Portrait, kA4Portrait}));
    EXPECT_THAT(Listing(temp_), IsEmpty());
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
    return WriteBytes(folder_ + L"\\filler", std::string(free.QuadPart - room, 'f'));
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
  ExpectOneBox(outcome, L"作業フォルダからの移動に失敗しました。処理を中断します。(code=" +
                            std::to_wstring(ERROR_DISK_FULL) + L")");
  EXPECT_THAT(Listing(volume.folder()), ElementsAre(L"filler", L"plan.xdw"));
  EXPECT_FALSE(Exists(workCopy_));
  // The volume goes with this test's end, the source with it.
  ExpectSourcesUnchanged();
  sources_.erase(source);
}

TEST_F(SplitDocumentFileTest, CancelledSplitShowsNothingAndLeavesNothing) {
  MakeSource(docs_ + L"\\plan.xdw", {kA3Landscape});
  SetEvent(g_hCancelEvent);

  Outcome outcome = Split(L"plan.xdw");
  EXPECT_EQ(outcome.result, 1);
  EXPECT_THAT(outcome.boxes, IsEmpty());
  EXPECT_THAT(Listing(docs_), ElementsAre(L"plan.xdw"));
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
void TakeOutputName(LPCWSTR outputPath) { WriteBytes(outputPath, "came first"); }

TEST_F(SplitDocumentFileTest, EveryFailureIsShownAndLeavesNoOutput) {
  const std::wstring longFolder = L"C:\\" + std::wstring(300, L'x') + L"\\";
  struct Case {
    const char* what;
    std::wstring fileName;
    std::function<void()> arrange;
    int result;
    std::wstring text;
    bool workCopyWhileShown;
    std::vector<std::wstring> leftInFolder;
    std::function<void()> verify = [] {};
  } cases[] = {
      {"temporary folder too long",
       L"plan.xdw",
       [&] {
         SetEnvironmentVariableW(L"TMP", longFolder.c_str());
         SetEnvironmentVariableW(L"TEMP", longFolder.c_str());
       },
       -1, kTempFolderFailed, false, {L"plan.xdw"}},
      {"source missing", L"missing.xdw", [] {}, -1, kCopyFailed, false, {L"plan.xdw"}},
      {"source path far beyond the file calls' limit", std::wstring(600, L'n') + L".xdw", [] {},
       -1, kCopyFailed, false, {L"plan.xdw"}},
      {"name outside the code page",
       L"한.xdw",
       [&] {
         MakeDocument(docs_ + L"\\other.xdw", {kA3Landscape});
         ASSERT_TRUE(MoveFileW((docs_ + L"\\other.xdw").c_str(), (docs_ + L"\\한.xdw").c_str()));
       },
       -1, kCopyFailed, false, {L"plan.xdw", L"한.xdw"}},
      // é has a best fit of e here: the narrow path would name plane.xdw instead.
      {"name with a best-fit letter",
       L"plané.xdw",
       [&] {
         MakeSource(docs_ + L"\\plane.xdw", {kA3Landscape});
         MakeDocument(docs_ + L"\\other.xdw", {kA4Portrait});
         ASSERT_TRUE(MoveFileW((docs_ + L"\\other.xdw").c_str(), (docs_ + L"\\plané.xdw").c_str()));
       },
       -1, kCopyFailed, false, {L"plan.xdw", L"plane.xdw", L"plané.xdw"}},
      {"attributes unreadable",
       L"plan.xdw", [] { g_workCopySeams.getFileAttributes = FailGetAttributes; },
       -1, kAttributesUnread, false, {L"plan.xdw"}},
      {"attributes unchangeable",
       L"plan.xdw", [] { g_workCopySeams.setFileAttributes = FailSetAttributes; },
       -1, kAttributesUnset, false, {L"plan.xdw"}},
      {"split fails with -1",
       L"plan.xdw", [] { XdwTest_SetFaults("XDW_GetDocumentInformation#1=-1"); },
       -1, L"plan.xdwのページ分割で失敗しました。エラーコード[0xffffffff]\n処理を中断します。",
       true, {L"plan.xdw"}},
      {"split fails with a document code",
       L"plan.xdw",
       [] {
         const std::string fault = "XDW_GetPageInformation#1=" + std::to_string(XDW_E_CORRUPT);
         XdwTest_SetFaults(fault.c_str());
       },
       XDW_E_CORRUPT,
       L"plan.xdwのページ分割で失敗しました。エラーコード[0xe0d20009]\n処理を中断します。",
       true, {L"plan.xdw"}},
      {"the close after the save fails",
       L"plan.xdw", [] { XdwTest_SetFaults("XDW_CloseDocumentHandle#1=-13"); },
       -13, L"plan.xdwのページ分割で失敗しました。エラーコード[0xfffffff3]\n処理を中断します。",
       true, {L"plan.xdw"}},
      // The work copy keeps the source's read-only bit when it cannot be cleared; it
      // must go all the same.
      {"attributes unchangeable on a read-only work copy",
       L"plan.xdw",
       [&] {
         ASSERT_TRUE(SetFileAttributesW((docs_ + L"\\plan.xdw").c_str(), FILE_ATTRIBUTE_READONLY));
         g_workCopySeams.setFileAttributes = FailSetAttributes;
       },
       -1, kAttributesUnset, false, {L"plan.xdw"}},
      {"every name taken",
       L"plan.xdw",
       [&] {
         g_workCopySeams.candidateLimit = 3;
         ASSERT_TRUE(WriteBytes(docs_ + L"\\plan-A3分割.xdw", "taken"));
         ASSERT_TRUE(WriteBytes(docs_ + L"\\plan-A3分割-2.xdw", "taken"));
       },
       -1, kNoFreeName, false, {L"plan-A3分割-2.xdw", L"plan-A3分割.xdw", L"plan.xdw"}},
      {"output name taken before the move",
       L"plan.xdw", [] { g_workCopySeams.afterNameSearch = TakeOutputName; },
       -1,
       L"作業フォルダからの移動に失敗しました。処理を中断します。(code=" +
           std::to_wstring(ERROR_ALREADY_EXISTS) + L")",
       false, {L"plan-A3分割.xdw", L"plan.xdw"},
       [&] { EXPECT_EQ(ReadBytes(docs_ + L"\\plan-A3分割.xdw"), "came first"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(docs_);
    ASSERT_TRUE(CreateDirectoryW(docs_.c_str(), nullptr));
    sources_.clear();
    MakeSource(docs_ + L"\\plan.xdw", {kA3Landscape});
    c.arrange();

    Outcome outcome = Split(c.fileName);
    SetEnvironmentVariableW(L"TMP", temp_.c_str());
    SetEnvironmentVariableW(L"TEMP", temp_.c_str());
    XdwTest_SetFaults(nullptr);
    g_workCopySeams = WorkCopySeams();

    EXPECT_EQ(outcome.result, c.result);
    ExpectOneBox(outcome, c.text);
    if (!outcome.boxes.empty()) {
      EXPECT_EQ(outcome.boxes[0].workCopyPresent, c.workCopyWhileShown);
    }
    EXPECT_FALSE(Exists(workCopy_));
    std::vector<std::wstring> expected = c.leftInFolder;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Listing(docs_), expected);
    c.verify();
    ExpectSourcesUnchanged();
  }
}

TEST_F(SplitDocumentFileTest, WaitsWhileAnotherRunUsesTheTemporaryFolder) {
  MakeSource(docs_ + L"\\plan.xdw", {kA3Landscape});
  HANDLE otherRun = CreateMutexW(nullptr, TRUE, WorkCopyLockName(workCopy_).c_str());
  ASSERT_NE(otherRun, nullptr);

  {
    SplitCall call(owner_, docs_, L"plan.xdw", 100);
    uitest::Pump(500);
    EXPECT_FALSE(call.done());
    EXPECT_FALSE(Exists(workCopy_));
    ReleaseMutex(otherRun);
    Outcome outcome = call.Finish(workCopy_);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_THAT(outcome.boxes, IsEmpty());
    EXPECT_EQ(PageSizes(docs_ + L"\\plan-A3分割.xdw"),
              (std::vector<PageSize>{kA4Portrait, kA4Portrait}));
  }

  // Cancelled while waiting: nothing shown, nothing made.
  ASSERT_EQ(WaitForSingleObject(otherRun, 0), WAIT_OBJECT_0);
  SplitCall call(owner_, docs_, L"plan.xdw", 100);
  uitest::Pump(200);
  EXPECT_FALSE(call.done());
  SetEvent(g_hCancelEvent);
  Outcome outcome = call.Finish(workCopy_);
  EXPECT_EQ(outcome.result, 1);
  EXPECT_THAT(outcome.boxes, IsEmpty());
  EXPECT_THAT(Listing(docs_), ElementsAre(L"plan-A3分割.xdw", L"plan.xdw"));
  ReleaseMutex(otherRun);
  CloseHandle(otherRun);
}

TEST(FileExists, FindsFilesAndFolders) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring folder =
      std::wstring(temp) + L"twinleaf-exists-" + std::to_wstring(GetCurrentProcessId());
  RemoveTree(folder);
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(WriteBytes(folder + L"\\file.xdw", "x"));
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
  RemoveTree(folder);
}

}  // namespace
