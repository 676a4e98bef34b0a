// The progress dialog, owner of the run's cancel event and of the split worker thread.
#include "ProgressDialog.h"

#include "RunSignals.h"
#include "SplitWorker.h"
#include "Texts.h"
#include "resource.h"

#include <commctrl.h>

namespace {

// The worker's end is found by this timer, which reads its exit code once a second; the
// worker reports nothing when it ends.
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kPollPeriodMs = 1000;

// Waits for `handle` while still serving messages sent to this thread's windows. The
// worker's own windows (the split-method dialog, a failure message box) are owned by the
// dialog and need an answer from this thread when they disable or re-enable it; a plain
// wait would keep the worker from ever ending.
void WaitServingSentMessages(HANDLE handle) {
  while (MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_SENDMESSAGE) ==
         WAIT_OBJECT_0 + 1) {
    MSG msg;
    // Peeking dispatches the pending sent messages and removes nothing from the queue.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

bool ThreadEnded(const CWinThread& thread) {
  DWORD exitCode = STILL_ACTIVE;
  if (GetExitCodeThread(thread.m_hThread, &exitCode)) return exitCode != STILL_ACTIVE;
  // An exit code that cannot be read would keep the dialog open for good: the thread's
  // handle, signalled once the thread has ended, tells instead.
  return WaitForSingleObject(thread.m_hThread, 0) == WAIT_OBJECT_0;
}

}  // namespace

IMPLEMENT_DYNAMIC(CProgressDialog, CDialog)

BEGIN_MESSAGE_MAP(CProgressDialog, CDialog)
  ON_MESSAGE(WM_SPLIT_PROGRESS, &CProgressDialog::OnSplitProgress)
  ON_BN_CLICKED(IDCANCEL, &CProgressDialog::OnBnClickedCancel)
  ON_WM_TIMER()
END_MESSAGE_MAP()

CProgressDialog::CProgressDialog(CWnd* pParent)
    : CDialog(IDD_PROGRESS, pParent), m_pFileNames(nullptr) {
  // A failure is not reported: the polls then never see a cancel request.
  m_cancelEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

CProgressDialog::~CProgressDialog() {
  // The modal loop can end while the worker still runs (a quit message, an initialisation
  // that failed after the start); the worker uses this object and the job's list until
  // its end, so it is stopped after its current page and waited for first.
  if (m_pWorkerThread && !ThreadEnded(*m_pWorkerThread)) {
    if (m_cancelEvent) SetEvent(m_cancelEvent.get());
    WaitServingSentMessages(m_pWorkerThread->m_hThread);
  }
  m_pWorkerThread.reset();
}

void CProgressDialog::SetFolder(const CString& folder) { m_strFolder = folder; }

CString CProgressDialog::GetFolder() const { return m_strFolder; }

void CProgressDialog::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_PROGRESS_BAR, m_ctlProgress);
}

BOOL CProgressDialog::OnInitDialog() {
  // A bar that cannot be bound ends the dialog in the base initialisation: a worker
  // started then would race the window's end, its dialogs owned by a window that goes.
  if (!CDialog::OnInitDialog()) return FALSE;
  // The worker must be waited for, so the window menu and the close box cannot end the dialog.
  if (CMenu* menu = GetSystemMenu(FALSE)) {
    menu->EnableMenuItem(SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  }
  m_ctlProgress.SendMessage(PBM_SETPOS, 0, 0);
  if (!StartWorker()) {
    MessageBoxW(m_hWnd, texts::kWorkerNotStarted, texts::kCaptionError, MB_OK);
    EndDialog(0);
  }
  if (!SetTimer(kPollTimer, kPollPeriodMs, nullptr) && m_pWorkerThread) {
    // Without its timer nothing would tell the dialog of the worker's end. The modal loop
    // then waits for the worker's handle beside the messages, so the dialog closes once
    // the worker has ended, and meanwhile still paints, moves its bar and takes Cancel.
    EndDialogWhenSignalled(m_pWorkerThread->m_hThread, 0);
  }
  return TRUE;
}

// The thread starts suspended so that auto-delete can be turned off before it can run to
// its end: otherwise the object, and its handle, could be gone before they are kept.
bool CProgressDialog::StartWorker() {
  CWinThread* thread = AfxBeginThread(SplitWorkerThreadProc, this, THREAD_PRIORITY_NORMAL, 0,
                                      CREATE_SUSPENDED, nullptr);
  if (!thread) return false;
  thread->m_bAutoDelete = FALSE;
  if (thread->ResumeThread() == static_cast<DWORD>(-1)) {
    // It never ran and never will: end it so that its stack and handle are released.
    thread->Abandon();
    delete thread;
    return false;
  }
  m_pWorkerThread.reset(thread);
  return true;
}

LRESULT CProgressDialog::OnSplitProgress(WPARAM wParam, LPARAM) {
  m_ctlProgress.SendMessage(PBM_SETPOS, wParam, 0);
  return 0;
}

void CProgressDialog::OnTimer(UINT_PTR nIDEvent) {
  if (m_pWorkerThread && ThreadEnded(*m_pWorkerThread)) {
    EndDialog(0);
    KillTimer(kPollTimer);
  }
  CDialog::OnTimer(nIDEvent);
}

void CProgressDialog::OnBnClickedCancel() {
  KillTimer(kPollTimer);
  SetEvent(m_cancelEvent.get());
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
