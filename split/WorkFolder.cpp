// The temporary folder as a run takes it.
#include "WorkFolder.h"

#include "Owners.h"
#include "WorkCopyPaths.h"

WorkFolderFault TakeWorkFolder(std::string (*toSystemCodePage)(const std::wstring&),
                               WorkFolder* taken) {
  // A result of MAX_PATH or more is the size a longer folder would need.
  wchar_t folder[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, folder);
  if (length == 0 || length >= MAX_PATH) return WorkFolderFault::kNotTaken;
  taken->folder = folder;
  taken->narrowFolder = toSystemCodePage(taken->folder);
  taken->workCopyPath = WorkCopyPath(taken->folder);
  taken->narrowWorkCopyPath = toSystemCodePage(taken->workCopyPath);
  // Too long for the work copy's or the work image's path, in either form: the narrow
  // file calls would fail on it only after the copy, or the splitter at the first A3 page.
  if (taken->workCopyPath.size() >= MAX_PATH || taken->narrowWorkCopyPath.size() >= MAX_PATH ||
      !FormWorkImagePath(taken->narrowFolder.c_str(), taken->workImagePath)) {
    return WorkFolderFault::kTooLong;
  }
  // The work image's path too: from a folder that did not convert it would name a file
  // at the root of the current drive, or in another folder, which the removal of a
  // leftover would delete.
  if (!SameInSystemCodePage(taken->narrowWorkCopyPath, taken->workCopyPath) ||
      !SameInSystemCodePage(taken->narrowFolder, taken->folder)) {
    return WorkFolderFault::kNotConverted;
  }
  return WorkFolderFault::kNone;
}

bool SameInSystemCodePage(const std::string& narrow, const std::wstring& wide) {
  return !narrow.empty() && FromSystemCodePage(narrow) == wide;
}

std::wstring LockNameOfFolder(const wchar_t* folder) {
  const UniqueFile opened(CreateFileW(folder, FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened) return std::wstring();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(opened.get(), &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::wstring();
  }
  return WorkCopyLockName(info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
}
