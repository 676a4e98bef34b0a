// The run's own work files: removal and the move to the output name.
#include "WorkFiles.h"

#include <vector>

#include <afxwin.h>

namespace {

bool NameTaken(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

// A name taken since the search shows the rename's code whichever step found it.
[[noreturn]] void ThrowFileException(DWORD error) {
  CFileException::ThrowOsError(static_cast<LONG>(NameTaken(error) ? ERROR_ALREADY_EXISTS : error));
}

[[noreturn]] void ThrowLastError() { ThrowFileException(GetLastError()); }

bool SetDeleteOnClose(HANDLE file, bool deleteOnClose, const MoveCalls& calls) {
  FILE_DISPOSITION_INFO disposition = {static_cast<BOOLEAN>(deleteOnClose)};
  return (calls.setFileInformation
              ? calls.setFileInformation(file, FileDispositionInfo, &disposition,
                                         sizeof(disposition))
              : SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                           sizeof(disposition))) != FALSE;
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
    if (!(calls.writeFile ? calls.writeFile(target, buffer.data(), read, &written, nullptr)
                          : WriteFile(target, buffer.data(), read, &written, nullptr))) {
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
  if (!(calls.setFileInformation
            ? calls.setFileInformation(target, FileBasicInfo, &basic, sizeof(basic))
            : SetFileInformationByHandle(target, FileBasicInfo, &basic, sizeof(basic)))) {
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


// True where the volume of `outputPath`'s folder says it makes hard links. A volume that
// cannot be asked is taken for one that makes none.
bool VolumeMakesLinks(const std::wstring& outputPath, const MoveCalls& calls) {
  const std::wstring::size_type separator = outputPath.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return false;
  const std::wstring folder = outputPath.substr(0, separator + 1);
  const UniqueFile opened(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened) return false;
  DWORD flags = 0;
  return (calls.getVolumeInformation
              ? calls.getVolumeInformation(opened.get(), nullptr, 0, nullptr, nullptr, &flags,
                                           nullptr, 0)
              : GetVolumeInformationByHandleW(opened.get(), nullptr, 0, nullptr, nullptr, &flags,
                                              nullptr, 0)) &&
         (flags & FILE_SUPPORTS_HARD_LINKS) != 0;
}

// The copy where the volume makes links, with no moment at which a run that ends leaves a
// part of the document: it is written under the partial name, created with
// FILE_FLAG_DELETE_ON_CLOSE, so the system removes it when the handle closes however the
// process ends; once whole and flushed it is given the output name as a second link, which
// fails when the name was taken since the search, and the close removes the partial name
// alone. False, having left nothing, where the volume made no link after all.
bool CopyAndLink(HANDLE source, const BY_HANDLE_FILE_INFORMATION& sourceInfo,
                 const std::wstring& partialPath, const std::wstring& outputPath,
                 const MoveCalls& calls) {
  // Shared with no one: the link opens it only to write attributes, which no sharing
  // mode governs.
  const UniqueFile partial(CreateFileW(partialPath.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                       CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!partial) ThrowFileException(GetLastError());
  CopyWhole(source, partial.get(), sourceInfo, calls);
  if ((calls.createHardLink ? calls.createHardLink(outputPath.c_str(), partialPath.c_str(), nullptr)
                            : CreateHardLinkW(outputPath.c_str(), partialPath.c_str(), nullptr)))
    return true;
  const DWORD error = GetLastError();
  if (NameTaken(error)) ThrowFileException(error);
  return false;
}

// Gives the file of `handle` the name `path`, never replacing what holds it.
void RenameThroughHandle(HANDLE handle, const std::wstring& path, const MoveCalls& calls) {
  const DWORD nameBytes = static_cast<DWORD>(path.size() * sizeof(wchar_t));
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = nameBytes;
  path.copy(rename->FileName, path.size());
  if (!(calls.setFileInformation ? calls.setFileInformation(handle, FileRenameInfo, rename,
                                                            static_cast<DWORD>(buffer.size()))
                                 : SetFileInformationByHandle(handle, FileRenameInfo, rename,
                                                              static_cast<DWORD>(buffer.size())))) {
    ThrowFileException(GetLastError());
  }
}

// The copy where the volume makes no links (or says so): written once under `writtenPath`,
// created new, with a delete disposition set by the next call, so the system removes the
// file when the handle closes, also when the process is ended from outside; once whole and
// flushed it is renamed to the output name through its handle, which fails when the name
// was taken since the search, and only then is the disposition cleared. A process ended
// between the creation and the disposition's call leaves an empty file under `writtenPath`.
void CopyAndRename(HANDLE source, const BY_HANDLE_FILE_INFORMATION& sourceInfo,
                   const std::wstring& writtenPath, const std::wstring& outputPath,
                   const MoveCalls& calls) {
  UniqueFile target(CreateFileW(writtenPath.c_str(), GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES,
                                0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!target) ThrowFileException(GetLastError());
  if (!SetDeleteOnClose(target.get(), true, calls)) {
    // Never copied without the disposition: the empty file this call created goes.
    const DWORD error = GetLastError();
    target.reset();
    DeleteFileW(writtenPath.c_str());
    ThrowFileException(error);
  }
  CopyWhole(source, target.get(), sourceInfo, calls);
  if (writtenPath != outputPath) RenameThroughHandle(target.get(), outputPath, calls);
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

// Decided before anything is written, so the document is written once: under the partial
// name linked to the output where the volume says it makes links, renamed where it does
// not. A partial path past MAX_PATH, which the system need not take, gives way to the
// output name itself.
void CopyToNewOutput(const std::wstring& workCopyPath, const std::wstring& outputPath,
                     const MoveCalls& calls) {
  const std::wstring partialPath = outputPath + kPartialSuffix;
  const bool partialFits = partialPath.size() < MAX_PATH;
  BY_HANDLE_FILE_INFORMATION info;
  if (partialFits && VolumeMakesLinks(outputPath, calls) &&
      CopyAndLink(OpenWorkCopy(workCopyPath, &info).get(), info, partialPath, outputPath, calls)) {
    return;
  }
  CopyAndRename(OpenWorkCopy(workCopyPath, &info).get(), info,
                partialFits ? partialPath : outputPath, outputPath, calls);
}

// The last separator of a narrow path in the system code page; a double-byte character
// whose second byte equals a backslash is stepped over whole.
const char* LastSeparator(const char* path) {
  const char* last = nullptr;
  for (const char* c = path; *c != '\0'; ++c) {
    if (*c == '\\' || *c == '/') {
      last = c;
    } else if (IsDBCSLeadByte(static_cast<BYTE>(*c)) && c[1] != '\0') {
      ++c;
    }
  }
  return last;
}

// The path the system resolves `handle` to, narrow; empty when it cannot say.
std::string FinalPath(HANDLE handle) {
  char path[MAX_PATH * 2];
  const DWORD length = GetFinalPathNameByHandleA(handle, path, sizeof(path), FILE_NAME_NORMALIZED);
  return length > 0 && length < sizeof(path) ? std::string(path, length) : std::string();
}

// True when the file open as `file` is what `path` names itself, not the target of a link:
// under Wine a symbolic link to a file is opened as its target, which only the resolved
// path tells apart, even with FILE_FLAG_OPEN_REPARSE_POINT.
bool OpenedByItsOwnName(HANDLE file, const char* path) {
  const char* separator = LastSeparator(path);
  if (separator == nullptr) return false;
  const std::string folder(path, separator + 1);
  const UniqueFile opened(CreateFileA(folder.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened) return false;
  std::string expected = FinalPath(opened.get());
  const std::string actual = FinalPath(file);
  if (expected.empty() || actual.empty()) return false;
  // The second byte of a double-byte character at the end is no separator.
  const char* last = LastSeparator(expected.c_str());
  if (last == nullptr || last[1] != '\0') expected += '\\';
  expected += separator + 1;
  return lstrcmpiA(expected.c_str(), actual.c_str()) == 0;
}

}  // namespace

bool DeleteWorkFile(const char* path) {
  // Opened as the name itself where the system can (a link is then the link, never its
  // target), with every sharing mode, so nothing else's hold is disturbed; without the
  // right to write attributes, which a read-only file refuses.
  const UniqueFile file(CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return GetLastError() == ERROR_FILE_NOT_FOUND;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      info.nNumberOfLinks != 1 || !OpenedByItsOwnName(file.get(), path)) {
    return false;
  }
  // Attributes belong to the file, not the name: they are changed only on a file that no
  // other name holds, which the name now is known to be. A read-only file could not be
  // deleted.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
    const DWORD writable = info.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    SetFileAttributesA(path, writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL);
  }
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                    sizeof(disposition)) != FALSE;
}

void MoveToOutput(const std::wstring& workCopyPath, const std::wstring& outputPath,
                  const MoveCalls& calls) {
  if ((calls.moveFileEx ? calls.moveFileEx(workCopyPath.c_str(), outputPath.c_str(), 0)
                        : MoveFileExW(workCopyPath.c_str(), outputPath.c_str(), 0)))
    return;
  const DWORD error = GetLastError();
  if (error != ERROR_NOT_SAME_DEVICE) ThrowFileException(error);
  CopyToNewOutput(workCopyPath, outputPath, calls);
}
