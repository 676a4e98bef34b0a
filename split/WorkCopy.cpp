// One selected document to its split counterpart: work copy, split, output name, move.
#include "WorkCopy.h"

#include <string>

#include "PageImageChopper.h"
#include "PageSplitter.h"
#include "RunSignals.h"
#include "Texts.h"
#include "WorkFolder.h"

namespace {

// The one message box of the document work: owned by the progress dialog, system-modal,
// OK alone, no icon; it returns once the user has closed it.
void ShowError(HWND owner, const std::wstring& text) {
  MessageBoxW(owner, text.c_str(), texts::kCaptionError, MB_SYSTEMMODAL);
}

std::wstring SplitFailedText(const std::wstring& fileName, int code) {
  wchar_t digits[16];
  wsprintfW(digits, L"%x", static_cast<unsigned>(code));
  return fileName + texts::kSplitFailedAfterName + digits + texts::kSplitFailedEnd;
}

std::wstring MoveFailedText(LONG osError) {
  return texts::kMoveFailedBeforeCode + std::to_wstring(osError) + texts::kMoveFailedEnd;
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
    mutex_.reset(CreateMutexW(nullptr, FALSE, name.c_str()));
    if (!mutex_) return true;
    const HANDLE handles[] = {mutex_.get(), g_hCancelEvent};
    const DWORD count = g_hCancelEvent ? 2 : 1;
    const DWORD waited = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
    if (waited == WAIT_OBJECT_0 + 1) return false;
    owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED_0;
    return true;
  }

 private:
  UniqueHandle mutex_;
  bool owned_ = false;
};

}  // namespace

BOOL FileExists(LPCWSTR path) {
  WIN32_FIND_DATAW found;
  const UniqueFind search(FindFirstFileW(path, &found));
  return search ? TRUE : FALSE;
}

bool NameTaken(LPCWSTR path) {
  if (FileExists(path)) return true;
  const UniqueFile probe(CreateFileW(path, DELETE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (probe) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

int SplitDocumentFile(HWND ownerWindow, CString folder, CString fileName, int splitZoom) {
  return SplitDocumentFile(ownerWindow, folder, fileName, splitZoom, WorkCopyCalls());
}

int SplitDocumentFile(HWND ownerWindow, CString folder, CString fileName, int splitZoom,
                      const WorkCopyCalls& calls) {
  const std::wstring folderText = static_cast<LPCWSTR>(folder);
  const std::wstring fileNameText = static_cast<LPCWSTR>(fileName);

  // The temporary folder's faults are shown in the order a run meets them: one the
  // system does not give before the documents' folder, the others after it.
  WorkFolder work;
  const WorkFolderFault fault = TakeWorkFolder(calls.toSystemCodePage, &work);
  if (fault == WorkFolderFault::kNotTaken) {
    ShowError(ownerWindow, texts::kTempFolderFailed);
    return -1;
  }

  // Refused before any file call: such a folder would be looked for on whatever drive
  // is current, or on a server named after it.
  if (!UsableFolder(folderText)) {
    ShowError(ownerWindow, texts::kCopyFailed);
    return -1;
  }

  const std::wstring sourcePath = SourcePath(folderText, fileNameText);
  const std::string narrowSourcePath = calls.toSystemCodePage(sourcePath);
  const std::wstring& workCopyPath = work.workCopyPath;
  const std::string& narrowWorkCopyPath = work.narrowWorkCopyPath;

  // A temporary folder too long for the work paths is refused before anything is copied.
  if (fault == WorkFolderFault::kTooLong) {
    ShowError(ownerWindow, texts::kTempFolderFailed);
    return -1;
  }
  if (fault == WorkFolderFault::kNotConverted ||
      !SameInSystemCodePage(narrowSourcePath, sourcePath)) {
    ShowError(ownerWindow, texts::kCopyFailed);
    return -1;
  }

  const std::wstring lockName = LockNameOfFolder(work.folder.c_str());
  if (lockName.empty()) {
    ShowError(ownerWindow, texts::kTempFolderFailed);
    return -1;
  }
  // A second run in the same temporary folder finishes its document first.
  WorkCopyLock lock;
  if (!lock.Acquire(lockName)) return 1;

  // Under the lock every work file in the folder is this run's or a leftover of a run
  // that ended: a page image a killed run left goes now, even if no page is rendered, and
  // so does a work copy, under each of the names a work file may take. Whatever else holds
  // one of those names (a link, a folder) stays as it is, with whatever is behind it.
  for (int n = 1; n <= kWorkNameCount; ++n) {
    DeleteWorkFile(WorkName(std::string(work.workImagePath), n).c_str());
    DeleteWorkFile(WorkName(narrowWorkCopyPath, n).c_str());
  }
  // The work copy made here goes on every way out but the one where it has become the
  // output document.
  UniqueWorkFile workCopy;
  // A failed step from here on: the work copy goes, then the message shows.
  const auto fail = [&](const std::wstring& text) {
    workCopy.reset();
    ShowError(ownerWindow, text);
    return -1;
  };
  // Made new, never through a name that something else holds: a copy onto a link would
  // write into the file behind it. A name held so gives way to the next. Each name tried
  // is owned from the attempt on, so whatever a failed copy leaves goes too; the owner
  // deletes nothing that is not a work file.
  std::string workCopyNarrow;
  std::wstring workCopyWide;
  for (int n = 1; n <= kWorkNameCount; ++n) {
    const std::string candidate = WorkName(narrowWorkCopyPath, n);
    if (candidate.size() >= MAX_PATH) break;
    workCopy.reset(candidate);
    if ((calls.copyFile ? calls.copyFile(narrowSourcePath.c_str(), candidate.c_str(), TRUE)
                        : CopyFileA(narrowSourcePath.c_str(), candidate.c_str(), TRUE))) {
      workCopyNarrow = candidate;
      workCopyWide = WorkName(workCopyPath, n);
      break;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  if (workCopyNarrow.empty()) return fail(texts::kCopyFailed);

  // The copy takes the source's attributes; only read-only is cleared, so the new
  // document can be changed even when the source cannot.
  const DWORD attributes =
      (calls.getFileAttributes ? calls.getFileAttributes(workCopyNarrow.c_str())
                               : GetFileAttributesA(workCopyNarrow.c_str()));
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(texts::kAttributesUnread);
  if (!(calls.setFileAttributes
            ? calls.setFileAttributes(workCopyNarrow.c_str(),
                                      attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})
            : SetFileAttributesA(workCopyNarrow.c_str(),
                                 attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}))) {
    return fail(texts::kAttributesUnset);
  }

  const int result = dwSplitA3Pages(workCopyNarrow.c_str(), ownerWindow, splitZoom, calls.split);
  if (result < 0) {
    // The one failure in the other order: the message shows while the work copy is still
    // there, and the copy goes once it has been answered; the splitter's code is returned.
    ShowError(ownerWindow, SplitFailedText(fileNameText, result));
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
    return fail(texts::kNoFreeName);
  }

  // A candidate counts as taken where its partial name is: a copy across volumes is
  // written under that name first.
  const long n = FirstFreeCandidate([&](long candidate) {
    const std::wstring path = OutputCandidate(folderText, base, extension, candidate);
    return NameTaken(path.c_str()) || NameTaken((path + kPartialSuffix).c_str());
  });
  if (n == 0) return fail(texts::kNoFreeName);
  const std::wstring outputPath = OutputCandidate(folderText, base, extension, n);

  try {
    MoveToOutput(workCopyWide, outputPath, calls.move);
  } catch (CFileException* error) {
    const std::wstring text = MoveFailedText(error->m_lOsError);
    error->Delete();
    return fail(text);
  }
  // Gone already after a rename; left behind by a copy across volumes.
  workCopy.reset();
  return result;
}
