// The command thread: one run of the command, from the progress dialog to the refresh
// keystroke.
#include "CommandThread.h"

#include "CommandJob.h"
#include "ProgressDialog.h"

namespace {

constexpr int kRefreshAttempts = 10;
constexpr DWORD kRefreshRetryMs = 100;

// F5 makes the desk refresh its view so the new documents show. A post the desk's queue
// did not take (a full queue refuses it) is made again, a few times, a moment apart;
// a window that has gone takes none.
void PostRefreshKey(HWND deskWindow) {
  for (int attempt = 0; attempt < kRefreshAttempts; ++attempt) {
    if (PostMessageW(deskWindow, WM_KEYDOWN, VK_F5, 0) || !IsWindow(deskWindow)) return;
    Sleep(kRefreshRetryMs);
  }
}

}  // namespace

UINT CommandThreadProc(LPVOID param) {
  const CommandJobOwner job(static_cast<CommandJob*>(param));
  {
    // The desk window belongs to the desk's thread: a temporary object wraps it.
    CProgressDialog dialog(CWnd::FromHandle(job->deskWindow));
    dialog.m_pFileNames = &job->fileNames;
    dialog.SetFolder(job->folder);
    dialog.DoModal();
  }
  // Whatever ended the run, and only once the dialog has gone: its end waits for the
  // worker, which a quit message ending the modal loop can leave still finishing a page.
  PostRefreshKey(job->deskWindow);
  return 0;
}
