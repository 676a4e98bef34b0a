// The run's own work files: removal and the move to the output name.
#include "WorkFiles.h"

#include <vector>

#include "Owner.h"
#include "WorkCopySeams.h"

namespace {

[[noreturn]] void ThrowFileException(DWORD error) {
  const LONG code = static_cast<LONG>(error);
  throw new CFileException(CFileException::OsErrorToException(code), code);
}

[[noreturn]] void ThrowLastError() { ThrowFileException(GetLastError()); }

bool SetDeleteOnClose(HANDLE file, bool deleteOnClose) {
  FILE_DISPOSITION_INFO disposition = {static_cast<BOOLEAN>(deleteOnClose)};
  return g_workCopySeams.setFileInformation(file, FileDispositionInfo, &disposition,
                                            sizeof(disposition)) != FALSE;
}

// Large enough that the copy is not slowed by the calls, small enough to sit on the stack
// of no one: it is allocated once per move.
constexpr DWORD kCopyChunk = 1 << 20;

void CopyContents(HANDLE source, HANDLE target) {
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(source, buffer.data(), kCopyChunk, &read, nullptr)) ThrowLastError();
    if (read == 0) return;
    DWORD written = 0;
    if (!g_workCopySeams.writeFile(target, buffer.data(), read, &written, nullptr)) {
      ThrowLastError();
    }
    if (written != read) ThrowFileException(ERROR_DISK_FULL);
  }
}

// The copy across volumes. The output name is created new, so a name another program
// took since the search fails as the rename does, and nothing of anyone else's is
// written. From the moment it exists until the copy is whole the file carries a delete
// disposition, which the system carries out when the handle closes, also when the
// process is ended from outside.
void CopyToNewOutput(const std::wstring& workCopyPath, const std::wstring& outputPath) {
  const FileHandleOwner source(CreateFileW(workCopyPath.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                                           nullptr));
  if (!source) ThrowLastError();
  BY_HANDLE_FILE_INFORMATION sourceInfo;
  if (!GetFileInformationByHandle(source.get(), &sourceInfo)) ThrowLastError();

  const HANDLE created = CreateFileW(outputPath.c_str(),
                                     GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (created == INVALID_HANDLE_VALUE) ThrowLastError();
  FileHandleOwner target(created);
  if (!SetDeleteOnClose(target.get(), true)) {
    // Never copied without the disposition: the empty file this call created goes.
    const DWORD error = GetLastError();
    target.reset();
    DeleteFileW(outputPath.c_str());
    ThrowFileException(error);
  }

  CopyContents(source.get(), target.get());

  // What a move keeps: the attributes (read-only cleared, as for the work copy) and the
  // last-write time.
  FILE_BASIC_INFO basic = {};
  basic.LastWriteTime.LowPart = sourceInfo.ftLastWriteTime.dwLowDateTime;
  basic.LastWriteTime.HighPart = static_cast<LONG>(sourceInfo.ftLastWriteTime.dwHighDateTime);
  basic.FileAttributes = sourceInfo.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!g_workCopySeams.setFileInformation(target.get(), FileBasicInfo, &basic, sizeof(basic))) {
    ThrowLastError();
  }
  if (!FlushFileBuffers(target.get())) ThrowLastError();
  if (!SetDeleteOnClose(target.get(), false)) ThrowLastError();
}

}  // namespace

bool DeleteWorkFile(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesA(path, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  return DeleteFileA(path) != FALSE || GetLastError() == ERROR_FILE_NOT_FOUND;
}

void ClearLeftoverAttributes(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
  if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) {
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
  }
}

void MoveToOutput(const std::wstring& workCopyPath, const std::wstring& outputPath) {
  if (g_workCopySeams.moveFileEx(workCopyPath.c_str(), outputPath.c_str(), 0)) return;
  const DWORD error = GetLastError();
  if (error != ERROR_NOT_SAME_DEVICE) ThrowFileException(error);
  CopyToNewOutput(workCopyPath, outputPath);
}
