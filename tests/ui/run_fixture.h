// Fixtures for driving one run as the user and the desk would: the desk's window that
// counts refresh keystrokes, threads started like the plug-in's own, a temporary folder,
// and the windows of a run found by their captions.
#pragma once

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
  // Waits, pumping the calling thread's messages, until the thread has ended.
  bool Join(DWORD timeoutMs = uitest::kWaitMs);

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

// Threads of this process (the leak counts' slower cousin, for waiting on a thread's end).
int CountThreads();

// A fresh folder under the temporary folder, removed with its contents at the end.
class TempFolder {
 public:
  explicit TempFolder(const std::wstring& name = L"runtest");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::wstring& path() const { return path_; }
  std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }
  // The names in the folder, sorted.
  std::vector<std::wstring> List() const;

 private:
  std::wstring path_;
};

bool Exists(const std::wstring& path);
std::wstring TempPath(const std::wstring& name);  // a file in the user's temporary folder

}  // namespace runtest
