// The command thread: one run of the command, from the progress dialog to the refresh
// keystroke.
#include "CommandThread.h"

#include "CommandJob.h"
#include "ProgressDialog.h"

UINT CommandThreadProc(LPVOID param) {
  CommandJobOwner job(static_cast<CommandJob*>(param));
  {
    // The desk window belongs to the desk's thread: a temporary object wraps it.
    CProgressDialog dialog(CWnd::FromHandle(job->deskWindow));
    dialog.m_pFileNames = job->fileNames;
    dialog.SetFolder(job->folder ? *job->folder : CString());
    dialog.DoModal();
    // F5 makes the desk refresh its view so the new documents show, whatever ended the run.
    PostMessageW(job->deskWindow, WM_KEYDOWN, VK_F5, 0);
  }
  return 0;
}
