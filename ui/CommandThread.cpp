// The command thread: one run of the command, from the progress dialog to the refresh
// keystroke, and the job that carries the run's data.
#include "CommandJob.h"
#include "ProgressDialog.h"

#include <memory>

void DestroyCommandJob(CommandJob* job) {
  if (!job) return;
  delete job->fileNames;
  job->fileNames = nullptr;
  delete job->folder;
  job->folder = nullptr;
}

namespace {

// Releases the job's fields, then the record, when the thread is done with it.
struct JobRelease {
  void operator()(CommandJob* job) const {
    DestroyCommandJob(job);
    delete job;
  }
};

}  // namespace

UINT CommandThreadProc(LPVOID param) {
  std::unique_ptr<CommandJob, JobRelease> job(static_cast<CommandJob*>(param));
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
