// One selected document to its split counterpart beside it: the work copy in the
// temporary folder, the split, the free output name and the move.
#pragma once

#include <afxwin.h>

#include <functional>
#include <string>

#include "PageSplitter.h"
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

// True when anything holds `path`: what FileExists finds, and a name that the system lists
// nowhere but that a file cannot be created under either (under Wine, a symbolic link
// whose target is gone). The search makes and at once deletes an empty file of its own to
// learn this, created with FILE_FLAG_DELETE_ON_CLOSE so that no end of the process leaves
// it; a name that cannot be created for another reason counts as free, and the move then
// reports why.
bool NameTaken(LPCWSTR path);

// The calls SplitDocumentFile makes that a test replaces to reach what this machine does
// not do on demand (a copy or attribute call that fails as Windows fails it, another
// volume, a pause not waited for). A replacement is any callable, so it keeps what it
// records with it; where none is given SplitDocumentFile makes the real call (named beside
// each) itself, so the fault plan's hook sees it make it. The form above passes none.
struct WorkCopyCalls {
  std::function<BOOL(LPCSTR source, LPCSTR destination, BOOL failIfExists)> copyFile;  // CopyFileA
  std::function<DWORD(LPCSTR path)> getFileAttributes;                  // GetFileAttributesA
  std::function<BOOL(LPCSTR path, DWORD attributes)> setFileAttributes;  // SetFileAttributesA
  // Every path made narrow for the file calls; no system call of its own.
  std::string (*toSystemCodePage)(const std::wstring& wide) = ::ToSystemCodePage;
  PageSplitterCalls split;
  MoveCalls move;
};
int SplitDocumentFile(HWND ownerWindow, CString folder, CString fileName, int splitZoom,
                      const WorkCopyCalls& calls);
