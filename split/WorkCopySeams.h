// Test seams of SplitDocumentFile: a way for tests to make a step fail that the file
// system cannot be made to fail on demand. The product never changes them; the
// defaults are the real calls and limits.
#pragma once

#include <windows.h>

#include "WorkCopyPaths.h"

struct WorkCopySeams {
  BOOL(WINAPI* copyFile)(LPCSTR source, LPCSTR destination, BOOL failIfExists) = ::CopyFileA;
  DWORD(WINAPI* getFileAttributes)(LPCSTR path) = ::GetFileAttributesA;
  BOOL(WINAPI* setFileAttributes)(LPCSTR path, DWORD attributes) = ::SetFileAttributesA;
  // Output candidates tried are numbered below this.
  long candidateLimit = kOutputCandidateLimit;
  // Called with the output path between the name search and the move, when set.
  void (*afterNameSearch)(LPCWSTR outputPath) = nullptr;
};

extern WorkCopySeams g_workCopySeams;
