// Fixtures for driving one run as the user and the desk would: the desk's window that
// counts refresh keystrokes, threads started like the plug-in's own, the job the entry
// hands over, and the windows of a run found by their captions.
#pragma once

#include "CommandJob.h"
#include "testkit.h"
#include "uitest.h"

#include <afxwin.h>

#include <string>
#include <vector>

namespace runtest {

extern const wchar_t kProgressCaption[];  // 分割処理中
extern const wchar_t kChoiceCaption[];    // 分割方法選択
extern const wchar_t kDialogClass[];

// A top-level window on the calling (test) thread standing in for the desk's window:
// it counts the F5 keydowns it receives and notes any that came while a progress
// dialog still existed. The test thread must pump (uitest waits do) while a run is on.
class DeskWindow {
 public:
  DeskWindow();
  ~DeskWindow();
  DeskWindow(const DeskWindow&) = delete;
  DeskWindow& operator=(const DeskWindow&) = delete;

  HWND hwnd() const { return hwnd_; }
  int refreshKeys() const { return refreshKeys_; }
  bool refreshWhileProgressOpen() const { return refreshWhileProgressOpen_; }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  HWND hwnd_ = nullptr;
  int refreshKeys_ = 0;
  bool refreshWhileProgressOpen_ = false;
};

// A thread started through the toolkit like the plug-in's threads (so it inherits the
// module state), kept joinable. If it has not ended when the object goes, the process
// ends with a message: a hung run must not hang the whole suite.
class ToolkitThread {
 public:
  ToolkitThread(AFX_THREADPROC proc, LPVOID param);
  ~ToolkitThread();
  ToolkitThread(const ToolkitThread&) = delete;
  ToolkitThread& operator=(const ToolkitThread&) = delete;

  bool started() const { return thread_ != nullptr; }
  // The thread's handle, signalled once it has ended; null when it did not start.
  HANDLE handle() const { return thread_ ? thread_->m_hThread : nullptr; }
  // Waits, pumping the calling thread's messages, until the thread has ended.
  bool Join(DWORD timeoutMs = uitest::kWaitMs);
  // `what`, which this thread's run would bring: a wait for it gives up once the run's
  // thread has ended without it.
  uitest::Awaited Brings(const char* what) const;

 private:
  CWinThread* thread_ = nullptr;
};

// The progress dialog run directly on a thread of its own, for its result.
struct ProgressRun {
  HWND owner = nullptr;
  std::vector<CString> fileNames;
  CString folder;
  INT_PTR result = -100;
  // Not owned: the dialog's cancel event, valid while the dialog lives.
  HANDLE cancelEvent = nullptr;
};
UINT RunProgressDialog(LPVOID progressRun);

// The cancel event of a progress dialog that is running on another thread, read on the
// dialog's own thread: a handle of the caller's, which it closes; null when `progress`
// is no running progress dialog.
HANDLE DuplicateCancelEvent(HWND progress);

using testkit::Exists;
using testkit::TempFolder;

// A job as the command entry hands it to the command thread: the names (no folder part)
// in `folder`, the run's windows owned by `desk`. The caller passes it on to its owner.
CommandJob* NewJob(HWND desk, const std::wstring& folder, std::vector<CString> names);

}  // namespace runtest
