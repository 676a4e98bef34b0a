// Per-thread maps from window and menu handles to the layer's objects.
#pragma once

#include <afxwin.h>

#include <memory>
#include <unordered_map>

namespace toolkit_detail {

struct ThreadMaps {
  // Objects bound to a window of this thread (a running dialog, its controls).
  std::unordered_map<HWND, CWnd*> permanent;
  // Wrappers made by FromHandle; owned here and released when the thread ends.
  std::unordered_map<HWND, std::unique_ptr<CWnd>> temporaryWindows;
  std::unordered_map<HMENU, std::unique_ptr<CMenu>> temporaryMenus;
};

ThreadMaps& CurrentThreadMaps();
// Frees the calling thread's maps and the temporary wrappers in them at once; a thread
// started by AfxBeginThread does this as its procedure returns. Any other thread's
// maps go when the thread ends.
void ReleaseCurrentThreadMaps();

}  // namespace toolkit_detail
