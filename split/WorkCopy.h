// One selected document to its split counterpart beside it: the work copy in the
// temporary folder, the split, the free output name and the move.
#pragma once

#include <afxwin.h>

// Copies `fileName` of `folder` to the work copy, makes it writable, splits it at
// `splitZoom` (progress posted to `ownerWindow`), and moves it beside the source under
// the first free "-A3分割" name. Every failure is shown in a message box owned by
// `ownerWindow` before the return. Returns 0 on success, 1 when cancelled (nothing
// shown), -1 when a step here failed, or the splitter's negative code.
int SplitDocumentFile(HWND ownerWindow, CString folder, CString fileName, int splitZoom);

// True when `path` names an existing file or folder.
BOOL FileExists(LPCWSTR path);
