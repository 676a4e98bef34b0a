// One selected document to its split counterpart: work copy, split, output name, move.
#include "WorkCopy.h"

#include <string>

#include "Owner.h"
#include "PageImageChopper.h"
#include "PageSplitter.h"
#include "RunSignals.h"
#include "WorkCopyPaths.h"
#include "WorkCopySeams.h"
#include "WorkFiles.h"

WorkCopySeams g_workCopySeams;

namespace {

constexpr wchar_t kErrorCaption[] = L"エラー";
constexpr wchar_t kTempFolderFailed[] = L"作業用フォルダ名を取得出来ませんでした。処理を中断します。";
constexpr wchar_t kCopyFailed[] = L"作業フォルダへのアクセスに失敗しました。処理を中断します。";
constexpr wchar_t kAttributesUnread[] = L"テンポラリファイルへのアクセスに失敗しました。処理を中断します。";
constexpr wchar_t kAttributesUnset[] = L"テンポラリファイルの属性変更に失敗しました。処理を中断します。";
constexpr wchar_t kSplitFailedAfterName[] = L"のページ分割で失敗しました。エラーコード[0x";
constexpr wchar_t kSplitFailedEnd[] = L"]\n処理を中断します。";
constexpr wchar_t kNoFreeName[] = L"ファイル生成に失敗しました。処理を中断します。";
constexpr wchar_t kMoveFailed[] = L"作業フォルダからの移動に失敗しました。処理を中断します。(code=";

void ShowError(HWND owner, const std::wstring& text) {
  MessageBoxW(owner, text.c_str(), kErrorCaption, MB_SYSTEMMODAL);
}

std::wstring Hex(int value) {
  wchar_t digits[16];
  wsprintfW(digits, L"%x", static_cast<unsigned>(value));
  return digits;
}

// Keeps a second run that uses the same temporary folder from overwriting this run's
// work copy or work image: held from the copy until the work copy is gone. When the
// lock cannot be made the document is worked on unguarded rather than refused.
class WorkCopyLock {
 public:
  WorkCopyLock() = default;
  WorkCopyLock(const WorkCopyLock&) = delete;
  WorkCopyLock& operator=(const WorkCopyLock&) = delete;
  ~WorkCopyLock() {
    if (owned_) ReleaseMutex(mutex_.get());
  }

  // Waits for the lock named `name`. False when the run was cancelled while another run
  // held it.
  bool Acquire(const std::wstring& name) {
    mutex_ = HandleOwner(CreateMutexW(nullptr, FALSE, name.c_str()));
    if (!mutex_) return true;
    const HANDLE handles[] = {mutex_.get(), g_hCancelEvent};
    const DWORD count = g_hCancelEvent ? 2 : 1;
    const DWORD waited = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
    if (waited == WAIT_OBJECT_0 + 1) return false;
    owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED_0;
    return true;
  }

 private:
  HandleOwner mutex_;
  bool owned_ = false;
};

// The lock's name from the temporary folder itself rather than its spelling: a short
// name, a long name and another drive letter for the same folder all give one name.
// Empty when the folder cannot be opened or read.
std::wstring LockNameOfFolder(const wchar_t* folder) {
  const FileHandleOwner opened(CreateFileW(folder, FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                           nullptr));
  if (!opened) return std::wstring();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(opened.get(), &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::wstring();
  }
  return WorkCopyLockName(info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
}

// The narrow form names the same file only when it converts back unchanged: a
// best-fit replacement could otherwise turn a name the code page lacks into the name
// of another file, or a full-width backslash into a real one.
bool SameInSystemCodePage(const std::string& narrow, const std::wstring& wide) {
  return !narrow.empty() && FromSystemCodePage(narrow) == wide;
}

}  // namespace

BOOL FileExists(LPCWSTR path) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(path, &found);
  if (search == INVALID_HANDLE_VALUE) return FALSE;
  FindClose(search);
  return TRUE;
}

int SplitDocumentFile(HWND ownerWindow, CString folder, CString fileName, int splitZoom) {
  const std::wstring folderText = static_cast<LPCWSTR>(folder);
  const std::wstring fileNameText = static_cast<LPCWSTR>(fileName);

  // Taken wide, so that no code page stands between the folder and its name. A result
  // of MAX_PATH or more is the size a longer folder would need.
  wchar_t tempFolder[MAX_PATH];
  const DWORD tempLength = GetTempPathW(MAX_PATH, tempFolder);
  if (tempLength == 0 || tempLength >= MAX_PATH) {
    ShowError(ownerWindow, kTempFolderFailed);
    return -1;
  }

  // Refused before any file call: such a folder would be looked for on whatever drive
  // is current, or on a server named after it.
  if (!UsableFolder(folderText)) {
    ShowError(ownerWindow, kCopyFailed);
    return -1;
  }

  const std::wstring sourcePath = SourcePath(folderText, fileNameText);
  const std::string narrowSourcePath = ToSystemCodePage(sourcePath);
  const std::wstring workCopyPath = WorkCopyPath(tempFolder);
  const std::string narrowWorkCopyPath = ToSystemCodePage(workCopyPath);

  // A temporary folder too long for the work copy's or the work image's path, in either
  // form, is refused before anything is copied: the narrow file calls would fail on it
  // only after the copy, or the splitter at the first A3 page.
  char workImagePath[MAX_PATH];
  if (workCopyPath.size() >= MAX_PATH || narrowWorkCopyPath.size() >= MAX_PATH ||
      !FormWorkImagePath(ToSystemCodePage(tempFolder).c_str(), workImagePath)) {
    ShowError(ownerWindow, kTempFolderFailed);
    return -1;
  }

  if (!SameInSystemCodePage(narrowSourcePath, sourcePath) ||
      !SameInSystemCodePage(narrowWorkCopyPath, workCopyPath)) {
    ShowError(ownerWindow, kCopyFailed);
    return -1;
  }

  const std::wstring lockName = LockNameOfFolder(tempFolder);
  if (lockName.empty()) {
    ShowError(ownerWindow, kTempFolderFailed);
    return -1;
  }
  // A second run in the same temporary folder finishes its document first.
  WorkCopyLock lock;
  if (!lock.Acquire(lockName)) return 1;

  // Under the lock every work file in the folder is this run's or a leftover of a run
  // that ended: a page image a killed run left goes now, even if no page is rendered.
  DeleteWorkFile(workImagePath);
  // A work copy left by an earlier run is overwritten; read-only or hidden, it would
  // make the copy refuse. Under the lock every file of that name is this run's, so
  // whatever a failed copy leaves is removed as well.
  ClearLeftoverAttributes(narrowWorkCopyPath.c_str());
  // The work copy made here goes on every way out but the one where it has become the
  // output document.
  WorkFileOwner workCopy(narrowWorkCopyPath);
  // A failed step from here on: the work copy goes, then the message shows.
  const auto fail = [&](const std::wstring& text) {
    workCopy.reset();
    ShowError(ownerWindow, text);
    return -1;
  };
  if (!g_workCopySeams.copyFile(narrowSourcePath.c_str(), narrowWorkCopyPath.c_str(), FALSE)) {
    return fail(kCopyFailed);
  }

  // The copy takes the source's attributes; only read-only is cleared, so the new
  // document can be changed even when the source cannot.
  const DWORD attributes = g_workCopySeams.getFileAttributes(narrowWorkCopyPath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(kAttributesUnread);
  if (!g_workCopySeams.setFileAttributes(narrowWorkCopyPath.c_str(),
                                         attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
    return fail(kAttributesUnset);
  }

  const int result = dwSplitA3Pages(narrowWorkCopyPath.c_str(), ownerWindow, splitZoom);
  if (result < 0) {
    // The one failure in the other order: the message shows while the work copy is still
    // there, and the copy goes once it has been answered; the splitter's code is returned.
    ShowError(ownerWindow, fileNameText + kSplitFailedAfterName + Hex(result) + kSplitFailedEnd);
    workCopy.reset();
    return result;
  }
  if (result == 1) {
    workCopy.reset();
    return 1;
  }

  const NameParts parts = SplitNameParts(narrowSourcePath);
  const std::wstring base = FromSystemCodePage(parts.base);
  const std::wstring extension = FromSystemCodePage(parts.extension);
  // A part that does not convert back would leave the output without its base name or
  // its extension: no output name can be made.
  if (base.empty() != parts.base.empty() || extension.empty() != parts.extension.empty()) {
    return fail(kNoFreeName);
  }

  std::wstring outputPath;
  for (long n = 1; n < g_workCopySeams.candidateLimit; ++n) {
    std::wstring candidate = OutputCandidate(folderText, base, extension, n);
    if (!FileExists(candidate.c_str())) {
      outputPath = std::move(candidate);
      break;
    }
  }
  if (outputPath.empty()) return fail(kNoFreeName);
  if (g_workCopySeams.afterNameSearch) g_workCopySeams.afterNameSearch(outputPath.c_str());

  try {
    MoveToOutput(workCopyPath, outputPath);
  } catch (CFileException* error) {
    const std::wstring text = kMoveFailed + std::to_wstring(error->m_lOsError) + L')';
    error->Delete();
    return fail(text);
  }
  // Gone already after a rename; left behind by a copy across volumes.
  workCopy.reset();
  return result;
}
