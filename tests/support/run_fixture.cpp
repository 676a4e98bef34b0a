// Fixtures for driving one run; see run_fixture.h.
#include "run_fixture.h"

#include "ProgressDialog.h"

#include <cstdio>
#include <utility>

namespace runtest {

const wchar_t kProgressCaption[] = L"分割処理中";
const wchar_t kChoiceCaption[] = L"分割方法選択";
const wchar_t kDialogClass[] = L"#32770";

namespace {
const wchar_t kDeskClass[] = L"TwinleafTestDesk";
}

DeskWindow::DeskWindow() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = Proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kDeskClass;
  // From the second DeskWindow on this fails because the class exists already; the first
  // registration still serves, so the result is not looked at.
  RegisterClassW(&wc);
  hwnd_ = CreateWindowExW(0, kDeskClass, L"desk", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400,
                          300, nullptr, nullptr, wc.hInstance, this);
}

DeskWindow::~DeskWindow() {
  if (hwnd_) DestroyWindow(hwnd_);
}

LRESULT CALLBACK DeskWindow::Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
  }
  // Null for messages that come before WM_NCCREATE has stored the object; those go to the default
  // procedure.
  auto* self = reinterpret_cast<DeskWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && msg == WM_KEYDOWN && wp == VK_F5) {
    ++self->refreshKeys_;
    if (uitest::FindTopLevel(kProgressCaption, kDialogClass, false)) {
      self->refreshWhileProgressOpen_ = true;
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

ToolkitThread::ToolkitThread(AFX_THREADPROC proc, LPVOID param) {
  // Started suspended so that m_bAutoDelete is cleared before the thread can run. A quick thread
  // would otherwise delete its own object, and Join and the destructor would use a dead pointer.
  thread_ = AfxBeginThread(proc, param, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  if (!thread_) return;
  thread_->m_bAutoDelete = FALSE;
  thread_->ResumeThread();
}

// Polls the thread's handle with a zero timeout inside the pumping wait. A thread that never
// started counts as ended.
bool ToolkitThread::Join(DWORD timeoutMs) {
  if (!thread_) return true;
  return uitest::WaitUntil(
      [&] { return WaitForSingleObject(thread_->m_hThread, 0) == WAIT_OBJECT_0; }, timeoutMs);
}

uitest::Awaited ToolkitThread::Brings(const char* what) const {
  return uitest::Awaited{what, handle()};
}

ToolkitThread::~ToolkitThread() {
  if (!thread_) return;
  if (!Join()) {
    // TerminateProcess does not flush the C streams, so the test output so far and the message are
    // written out by hand first.
    fflush(stdout);
    fprintf(stderr, "a run's thread did not end: stopping the test process\n");
    fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
  }
  delete thread_;
}

UINT RunProgressDialog(LPVOID param) {
  auto* run = static_cast<ProgressRun*>(param);
  {
    CProgressDialog dialog(CWnd::FromHandle(run->owner));
    dialog.m_pFileNames = &run->fileNames;
    dialog.SetFolder(run->folder);
    // Stored before DoModal, which returns only when the dialog has closed, so that another thread
    // can use the event while the dialog is up.
    run->cancelEvent = dialog.GetCancelEvent();
    run->result = dialog.DoModal();
  }
  run->cancelEvent = nullptr;
  return 0;
}

namespace {

// The dialog asked for, and the event found, while DuplicateCancelEvent's hook is set.
HWND g_cancelEventOf = nullptr;
HANDLE g_cancelEventFound = nullptr;

// Runs on the dialog's thread, where the window's handle gives its bound object.
LRESULT CALLBACK ReadCancelEvent(int code, WPARAM wp, LPARAM lp) {
  const auto* msg = reinterpret_cast<const CWPSTRUCT*>(lp);
  if (code == HC_ACTION && msg->hwnd == g_cancelEventOf && msg->message == WM_NULL) {
    CWnd* window = CWnd::FromHandle(msg->hwnd);
    // Compares for the exact class, so a window of another class, even a derived one, leaves the
    // result null.
    if (window && window->GetRuntimeClass() == RUNTIME_CLASS(CProgressDialog)) {
      // Duplicated because the dialog's own handle is valid only as long as the dialog; the copy
      // stays open until the caller closes it.
      DuplicateHandle(GetCurrentProcess(), static_cast<CProgressDialog*>(window)->GetCancelEvent(),
                      GetCurrentProcess(), &g_cancelEventFound, 0, FALSE, DUPLICATE_SAME_ACCESS);
    }
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

}  // namespace

// Sets a hook on the dialog's thread and sends the window a WM_NULL, which does nothing itself but
// makes the hook run there. The request and the answer travel through two globals, so only one
// call may be under way at a time.
HANDLE DuplicateCancelEvent(HWND progress) {
  g_cancelEventOf = progress;
  g_cancelEventFound = nullptr;
  HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, ReadCancelEvent, nullptr,
                                 GetWindowThreadProcessId(progress, nullptr));
  if (!hook) return nullptr;
  DWORD_PTR ignored = 0;
  // The hook has run by the time this returns; if the dialog's thread does not answer in time, the
  // found handle is still null.
  SendMessageTimeoutW(progress, WM_NULL, 0, 0, SMTO_NORMAL, uitest::kWaitMs, &ignored);
  UnhookWindowsHookEx(hook);
  g_cancelEventOf = nullptr;
  return g_cancelEventFound;
}

CommandJob* NewJob(HWND desk, const std::wstring& folder, std::vector<CString> names) {
  auto* job = new CommandJob;
  job->fileNames = std::move(names);
  job->folder = folder.c_str();
  job->deskWindow = desk;
  return job;
}

}  // namespace runtest
