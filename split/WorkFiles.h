// The run's own work files: removal of the work copy and the work image, whatever
// attributes a copy or an earlier run left on them, their owner, and the move of the
// finished work copy to its output name.
#pragma once

#include <windows.h>

#include <string>

#include "Owners.h"

// Deletes `path` (a file in the system code page), clearing its read-only bit first
// where it can be read; a read-only file could otherwise not be deleted. True when
// the file is gone.
bool DeleteWorkFile(const char* path);

// A work file of the run (the work copy, the work image), by its path in the system code
// page: deleted when the owner lets go, read-only or not.
struct WorkFileTraits {
  using Value = std::string;
  static std::string Empty() { return std::string(); }
  static bool IsEmpty(const std::string& path) { return path.empty(); }
  static void Free(const std::string& path) { DeleteWorkFile(path.c_str()); }
};
using UniqueWorkFile = Unique<WorkFileTraits>;

// Clears every attribute of a work file left by an earlier run, so that the copy step can
// overwrite it: a read-only or hidden destination makes the copy refuse.
void ClearLeftoverAttributes(const char* path);

// The system calls of the move that a test replaces to reach what a file system does
// only rarely (another volume, a failed write, a refused disposition); the defaults are
// the real calls.
struct MoveCalls {
  // The first step, a rename that never copies (flags 0).
  BOOL(WINAPI* moveFileEx)(LPCWSTR from, LPCWSTR to, DWORD flags) = ::MoveFileExW;
  // The copy across volumes: the writes of the output, and the settings on its handle
  // (the delete disposition, the attributes and time).
  BOOL(WINAPI* writeFile)(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written,
                          LPOVERLAPPED overlapped) = ::WriteFile;
  BOOL(WINAPI* setFileInformation)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info,
                                   DWORD size) = ::SetFileInformationByHandle;
  // The output name given to the finished copy.
  BOOL(WINAPI* createHardLink)(LPCWSTR link, LPCWSTR existing,
                               LPSECURITY_ATTRIBUTES security) = ::CreateHardLinkW;
};

// Appended to the output path for the name the copy across volumes is written under.
constexpr const wchar_t kPartialSuffix[] = L".partial";

// Moves the finished work copy to `outputPath` without replacing a file there. Within
// one volume this is one rename, atomic. Where the system answers that the two lie on
// different volumes, the work copy is copied into a file that the system deletes when its
// handle closes, and the output name appears only once the copy is whole and flushed: a
// run that ends at any moment leaves either nothing there or the whole document (where the
// file system makes no links, all but a run ended right after the output's creation). The
// work copy itself stays for its owner to delete. Throws the toolkit's CFileException with
// the code of the step that failed, having left nothing.
void MoveToOutput(const std::wstring& workCopyPath, const std::wstring& outputPath,
                  const MoveCalls& calls);
