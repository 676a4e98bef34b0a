// The run's own work files: removal and the move to the output name.
#include "WorkFiles.h"

#include <vector>

#include <afxwin.h>

namespace {

[[noreturn]] void ThrowFileException(DWORD error) {
  CFileException::ThrowOsError(static_cast<LONG>(error));
}

[[noreturn]] void ThrowLastError() { ThrowFileException(GetLastError()); }

bool SetDeleteOnClose(HANDLE file, bool deleteOnClose, const MoveCalls& calls) {
  FILE_DISPOSITION_INFO disposition = {static_cast<BOOLEAN>(deleteOnClose)};
  return calls.setFileInformation(file, FileDispositionInfo, &disposition,
                                  sizeof(disposition)) != FALSE;
}

// Large enough that the copy is not slowed by the calls, small enough to sit on the stack
// of no one: it is allocated once per move.
constexpr DWORD kCopyChunk = 1 << 20;

void CopyContents(HANDLE source, HANDLE target, const MoveCalls& calls) {
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(source, buffer.data(), kCopyChunk, &read, nullptr)) ThrowLastError();
    if (read == 0) return;
    DWORD written = 0;
    if (!calls.writeFile(target, buffer.data(), read, &written, nullptr)) {
      ThrowLastError();
    }
    if (written != read) ThrowFileException(ERROR_DISK_FULL);
  }
}

// The source's attributes (read-only cleared, as for the work copy) and last-write time,
// which a move keeps.
void KeepWhatAMoveKeeps(HANDLE target, const BY_HANDLE_FILE_INFORMATION& sourceInfo,
                        const MoveCalls& calls) {
  FILE_BASIC_INFO basic = {};
  basic.LastWriteTime.LowPart = sourceInfo.ftLastWriteTime.dwLowDateTime;
  basic.LastWriteTime.HighPart = static_cast<LONG>(sourceInfo.ftLastWriteTime.dwHighDateTime);
  basic.FileAttributes = sourceInfo.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!calls.setFileInformation(target, FileBasicInfo, &basic, sizeof(basic))) {
    ThrowLastError();
  }
}

// The written file's whole contents and settings, on disk.
void CopyWhole(HANDLE source, HANDLE target, const BY_HANDLE_FILE_INFORMATION& sourceInfo,
               const MoveCalls& calls) {
  CopyContents(source, target, calls);
  KeepWhatAMoveKeeps(target, sourceInfo, calls);
  if (!FlushFileBuffers(target)) ThrowLastError();
}

bool NameTaken(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

// The copy across volumes with no moment at which a run that ends leaves a part of the
// document: it is written under a partial name beside the output, created with
// FILE_FLAG_DELETE_ON_CLOSE, so the system removes it when the handle closes however the
// process ends; once whole and flushed it is given the output name as a second link,
// which fails when the name was taken since the search, and the close removes the partial
// name alone. False, having left nothing, where the partial cannot be made (its name is
// taken or too long) or the file system makes no links.
bool CopyAndLink(HANDLE source, const BY_HANDLE_FILE_INFORMATION& sourceInfo,
                 const std::wstring& outputPath, const MoveCalls& calls) {
  const std::wstring partialPath = outputPath + kPartialSuffix;
  // Shared with no one: the link opens it only to write attributes, which no sharing
  // mode governs.
  const UniqueFile partial(CreateFileW(partialPath.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                       CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!partial) return false;
  CopyWhole(source, partial.get(), sourceInfo, calls);
  if (calls.createHardLink(outputPath.c_str(), partialPath.c_str(), nullptr)) return true;
  const DWORD error = GetLastError();
  if (NameTaken(error)) ThrowFileException(error);
  return false;
}

// The copy across volumes where no link can be made: written under the output name
// itself, created new, so a name another program took since the search fails as the
// rename does, and nothing of anyone else's is written. A delete disposition set right
// after the creation makes the system remove the file when the handle closes, also when
// the process is ended from outside, until the copy is whole; only a process ended
// between the creation and that call leaves an empty file.
void CopyUnderTheOutputName(HANDLE source, const BY_HANDLE_FILE_INFORMATION& sourceInfo,
                            const std::wstring& outputPath, const MoveCalls& calls) {
  UniqueFile target(CreateFileW(outputPath.c_str(), GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES,
                                0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!target) ThrowLastError();
  if (!SetDeleteOnClose(target.get(), true, calls)) {
    // Never copied without the disposition: the empty file this call created goes.
    const DWORD error = GetLastError();
    target.reset();
    DeleteFileW(outputPath.c_str());
    ThrowFileException(error);
  }
  CopyWhole(source, target.get(), sourceInfo, calls);
  if (!SetDeleteOnClose(target.get(), false, calls)) ThrowLastError();
}

// The work copy opened for the copy across volumes, with what a move keeps of it.
UniqueFile OpenWorkCopy(const std::wstring& workCopyPath, BY_HANDLE_FILE_INFORMATION* info) {
  UniqueFile source(CreateFileW(workCopyPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!source) ThrowLastError();
  if (!GetFileInformationByHandle(source.get(), info)) ThrowLastError();
  return source;
}

void CopyToNewOutput(const std::wstring& workCopyPath, const std::wstring& outputPath,
                     const MoveCalls& calls) {
  BY_HANDLE_FILE_INFORMATION info;
  if (CopyAndLink(OpenWorkCopy(workCopyPath, &info).get(), info, outputPath, calls)) return;
  // Read again from the start.
  CopyUnderTheOutputName(OpenWorkCopy(workCopyPath, &info).get(), info, outputPath, calls);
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

void MoveToOutput(const std::wstring& workCopyPath, const std::wstring& outputPath,
                  const MoveCalls& calls) {
  if (calls.moveFileEx(workCopyPath.c_str(), outputPath.c_str(), 0)) return;
  const DWORD error = GetLastError();
  if (error != ERROR_NOT_SAME_DEVICE) ThrowFileException(error);
  CopyToNewOutput(workCopyPath, outputPath, calls);
}
