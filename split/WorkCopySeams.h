// Test seams of SplitDocumentFile: a way for tests to make a step fail that the file
// system cannot be made to fail on demand. The product never changes them; the
// defaults are the real calls and limits.
#pragma once

#include <afxwin.h>

#include "WorkCopyPaths.h"

struct WorkCopySeams {
  BOOL(WINAPI* copyFile)(LPCSTR source, LPCSTR destination, BOOL failIfExists) = ::CopyFileA;
  DWORD(WINAPI* getFileAttributes)(LPCSTR path) = ::GetFileAttributesA;
  BOOL(WINAPI* setFileAttributes)(LPCSTR path, DWORD attributes) = ::SetFileAttributesA;
  // Output candidates tried are numbered below this.
  long candidateLimit = kOutputCandidateLimit;
  // Called with the output path between the name search and the move, when set.
  void (*afterNameSearch)(LPCWSTR outputPath) = nullptr;
  // The move's first step, a rename that never copies (flags 0).
  BOOL(WINAPI* moveFileEx)(LPCWSTR from, LPCWSTR to, DWORD flags) = ::MoveFileExW;
  // The copy across volumes: the writes of the output, and the settings on its handle
  // (the delete disposition, the attributes and time).
  BOOL(WINAPI* writeFile)(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written,
                          LPOVERLAPPED overlapped) = ::WriteFile;
  BOOL(WINAPI* setFileInformation)(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info,
                                   DWORD size) = ::SetFileInformationByHandle;
};

extern WorkCopySeams g_workCopySeams;
