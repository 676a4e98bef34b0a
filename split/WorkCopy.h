// One selected document to its split counterpart beside it: the work copy in the
// temporary folder, the split, the free output name and the move.
#pragma once

#include <afxwin.h>

#include "WorkCopyPaths.h"
#include "WorkFiles.h"

// Copies `fileName` of `folder` to the work copy, makes it writable, splits it at
// `splitZoom` (progress posted to `ownerWindow`), and moves it beside the source under
// the first free "-A3分割" name. Every failure is shown in a message box owned by
// `ownerWindow` before the return. Returns 0 on success, 1 when cancelled (nothing
// shown), -1 when a step here failed, or the splitter's negative code.
int SplitDocumentFile(HWND ownerWindow, CString folder, CString fileName, int splitZoom);

// True when `path` names an existing file or folder.
BOOL FileExists(LPCWSTR path);

// What SplitDocumentFile calls and counts on, for a test to make a step fail that the
// file system cannot be made to fail on demand; the defaults are the real calls and
// limits, which the form above passes.
struct WorkCopyCalls {
  BOOL(WINAPI* copyFile)(LPCSTR source, LPCSTR destination, BOOL failIfExists) = ::CopyFileA;
  DWORD(WINAPI* getFileAttributes)(LPCSTR path) = ::GetFileAttributesA;
  BOOL(WINAPI* setFileAttributes)(LPCSTR path, DWORD attributes) = ::SetFileAttributesA;
  // Every path made narrow for the file calls.
  std::string (*toSystemCodePage)(const std::wstring& wide) = ::ToSystemCodePage;
  // Output candidates tried are numbered below this.
  long candidateLimit = kOutputCandidateLimit;
  // Called with the output path between the name search and the move, when set.
  void (*afterNameSearch)(LPCWSTR outputPath) = nullptr;
  MoveCalls move;
};
int SplitDocumentFile(HWND ownerWindow, CString folder, CString fileName, int splitZoom,
                      const WorkCopyCalls& calls);
