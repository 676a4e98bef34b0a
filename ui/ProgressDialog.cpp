// The progress dialog, owner of the run's cancel event and of the split worker thread.
#include "ProgressDialog.h"

#include "RunSignals.h"
#include "SplitWorker.h"
#include "resource.h"

#include <commctrl.h>

namespace {

constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kPollPeriodMs = 1000;

// "分割処理を開始できませんでした。" and "エラー" in Shift-JIS: this one box goes through
// the narrow call, which reads its texts in the system code page.
const char kStartFailedText[] =
    "\x95\xaa\x8a\x84\x8f\x88\x97\x9d\x82\xf0\x8a\x4a\x8e\x6e\x82\xc5\x82\xab\x82\xdc\x82\xb9"
    "\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81\x42";
const char kErrorCaption[] = "\x83\x47\x83\x89\x81\x5b";

// Waits for `handle` while still serving messages sent to this thread's windows. The
// worker's own windows (the split-method dialog, a failure message box) are owned by the
// dialog and need an answer from this thread when they disable or re-enable it; a plain
// wait would keep the worker from ever ending.
void WaitServingSentMessages(HANDLE handle) {
  for (;;) {
    const DWORD woke = MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_SENDMESSAGE);
    if (woke != WAIT_OBJECT_0 + 1) return;
    MSG msg;
    // Peeking dispatches the pending sent messages and removes nothing from the queue.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

CWinThread* BeginThread(AFX_THREADPROC proc, LPVOID param, int priority, UINT stackSize,
                        DWORD flags, LPSECURITY_ATTRIBUTES security) {
  return AfxBeginThread(proc, param, priority, stackSize, flags, security);
}

}  // namespace

WorkerThreadStart g_pfnStartWorkerThread = BeginThread;

IMPLEMENT_DYNAMIC(CProgressDialog, CDialog)

BEGIN_MESSAGE_MAP(CProgressDialog, CDialog)
  ON_MESSAGE(WM_SPLIT_PROGRESS, &CProgressDialog::OnSplitProgress)
  ON_BN_CLICKED(IDCANCEL, &CProgressDialog::OnBnClickedCancel)
  ON_WM_TIMER()
END_MESSAGE_MAP()

CProgressDialog::CProgressDialog(CWnd* pParent)
    : CDialog(IDD_PROGRESS, pParent), m_pFileNames(nullptr) {
  // A failure is not reported: the polls then never see a cancel request.
  g_hCancelEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CProgressDialog::~CProgressDialog() {
  if (g_hCancelEvent) {
    CloseHandle(g_hCancelEvent);
    g_hCancelEvent = nullptr;
  }
}

void CProgressDialog::SetFolder(const CString& folder) { m_strFolder = folder; }

CString CProgressDialog::GetFolder() const { return m_strFolder; }

void CProgressDialog::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_PROGRESS_BAR, m_ctlProgress);
}

BOOL CProgressDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  // The worker must be waited for, so the window menu and the close box cannot end the dialog.
  if (CMenu* menu = GetSystemMenu(FALSE)) {
    menu->EnableMenuItem(SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  }
  m_ctlProgress.SendMessage(PBM_SETPOS, 0, 0);
  if (!StartWorker()) {
    MessageBoxA(m_hWnd, kStartFailedText, kErrorCaption, MB_OK);
    EndDialog(0);
  }
  SetTimer(kPollTimer, kPollPeriodMs, nullptr);
  return TRUE;
}

// The thread starts suspended so that auto-delete can be turned off before it can run to
// its end: otherwise the object, and its handle, could be gone before they are kept.
bool CProgressDialog::StartWorker() {
  CWinThread* thread = g_pfnStartWorkerThread(SplitWorkerThreadProc, this, THREAD_PRIORITY_NORMAL,
                                              0, CREATE_SUSPENDED, nullptr);
  if (!thread) return false;
  thread->m_bAutoDelete = FALSE;
  m_pWorkerThread.reset(thread);
  thread->ResumeThread();
  return true;
}

LRESULT CProgressDialog::OnSplitProgress(WPARAM wParam, LPARAM) {
  m_ctlProgress.SendMessage(PBM_SETPOS, wParam, 0);
  return 0;
}

void CProgressDialog::OnTimer(UINT_PTR nIDEvent) {
  if (m_pWorkerThread) {
    DWORD exitCode = STILL_ACTIVE;
    if (GetExitCodeThread(m_pWorkerThread->m_hThread, &exitCode) && exitCode != STILL_ACTIVE) {
      EndDialog(0);
      KillTimer(kPollTimer);
    }
  }
  CDialog::OnTimer(nIDEvent);
}

void CProgressDialog::OnBnClickedCancel() {
  KillTimer(kPollTimer);
  SetEvent(g_hCancelEvent);
  if (m_pWorkerThread) WaitServingSentMessages(m_pWorkerThread->m_hThread);
  OnCancel();
}

BOOL CProgressDialog::PreTranslateMessage(MSG* pMsg) {
  if (pMsg->message == WM_KEYDOWN) {
    // Enter goes to the focused control alone, so it never becomes a default-button command.
    if (pMsg->wParam == VK_RETURN) return FALSE;
    // Escape would cancel without waiting for the worker: discard it.
    if (pMsg->wParam == VK_ESCAPE) return TRUE;
  }
  return CDialog::PreTranslateMessage(pMsg);
}
