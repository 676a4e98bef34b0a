// The run's own work files: removal and the move to the output name.
#include "WorkFiles.h"

#include "Owner.h"
#include "WorkCopy.h"
#include "WorkCopyPaths.h"
#include "WorkCopySeams.h"

namespace {

ULONGLONG Ticks(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Deletes the partial at `path` through a handle that nobody else may share, so that no
// copy can begin writing it between the checks and the deletion.
void RemoveIfStale(const std::wstring& path) {
  const HANDLE opened = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return;
  const HandleOwner file(opened);
  FILETIME written, now;
  if (!GetFileTime(file.get(), nullptr, nullptr, &written)) return;
  GetSystemTimeAsFileTime(&now);
  if (Ticks(now) < Ticks(written) || Ticks(now) - Ticks(written) <= kStalePartialAge) return;
  FILE_DISPOSITION_INFO disposition = {TRUE};
  SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof(disposition));
}

// A partial name in `folder` that no file has yet. Runs start from different serials,
// so two runs that copy into one folder at once seldom meet; should they, the second
// rename fails rather than replace the first run's partial.
std::wstring FreePartialPath(const std::wstring& folder) {
  unsigned serial = GetCurrentProcessId() * 0x9e37u ^ GetCurrentThreadId();
  std::wstring path = folder + L'\\' + PartialName(serial);
  for (unsigned tried = 1; FileExists(path.c_str()) && tried <= 0xfffffu; ++tried) {
    path = folder + L'\\' + PartialName(++serial);
  }
  return path;
}

// A partial of this run that did not become the output: a copy that failed part-way may
// have left it, with whatever attributes the copy gave it.
void DeletePartial(const std::wstring& path) {
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
}

[[noreturn]] void ThrowFileException(DWORD error) {
  const LONG code = static_cast<LONG>(error);
  throw new CFileException(CFileException::OsErrorToException(code), code);
}

}  // namespace

bool DeleteWorkFile(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesA(path, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  return DeleteFileA(path) != FALSE;
}

void ClearLeftoverAttributes(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) {
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
  }
}

void MoveToOutput(const std::wstring& workCopyPath, const std::wstring& folder,
                  const std::wstring& outputPath) {
  RemoveStalePartials(folder);
  if (g_workCopySeams.moveFileEx(workCopyPath.c_str(), outputPath.c_str(), 0)) return;
  const DWORD error = GetLastError();
  if (error != ERROR_NOT_SAME_DEVICE) ThrowFileException(error);

  const std::wstring partialPath = FreePartialPath(folder);
  // A path that long would fail where the plain move to the output name can still work.
  if (partialPath.size() >= MAX_PATH) {
    g_workCopySeams.rename(workCopyPath.c_str(), outputPath.c_str());
    return;
  }
  try {
    g_workCopySeams.rename(workCopyPath.c_str(), partialPath.c_str());
  } catch (CFileException* e) {
    // A partial name taken since the search is another run's partial: left to it.
    if (e->m_lOsError != ERROR_ALREADY_EXISTS && e->m_lOsError != ERROR_FILE_EXISTS) {
      DeletePartial(partialPath);
    }
    throw;
  }
  try {
    g_workCopySeams.rename(partialPath.c_str(), outputPath.c_str());
  } catch (CFileException*) {
    DeletePartial(partialPath);
    throw;
  }
}

void RemoveStalePartials(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((folder + L"\\~tl*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsPartialName(found.cFileName)) {
      RemoveIfStale(folder + L'\\' + found.cFileName);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}
