// Worker threads that carry the starting thread's module state.
#include <afxwin.h>

#include "ThreadMaps.h"

IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)

CWinThread::CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam)
    : m_pfnThreadProc(pfnThreadProc), m_pThreadParams(pParam) {}

CWinThread::~CWinThread() {
  if (m_hThread) ::CloseHandle(m_hThread);
  // Still here only when the thread never ran (it was ended before its start).
  if (m_hHeldLibrary) ::FreeLibrary(m_hHeldLibrary);
}

DWORD CWinThread::ResumeThread() { return ::ResumeThread(m_hThread); }

void CWinThread::Abandon() {
  m_bAutoDelete = FALSE;
  m_bAbandoned = true;
  // A thread ended from outside before it has ever run can take the process with it
  // (Wine ends such a thread while its start-up is under way), so a resume that works
  // now lets it end by itself instead; only a thread that cannot be resumed is ended.
  constexpr int kResumeAttempts = 3;
  for (int attempt = 0; attempt < kResumeAttempts; ++attempt) {
    if (::ResumeThread(m_hThread) != static_cast<DWORD>(-1)) {
      ::WaitForSingleObject(m_hThread, INFINITE);
      return;
    }
  }
  ::TerminateThread(m_hThread, 0);
  ::WaitForSingleObject(m_hThread, INFINITE);
}

namespace {

// A reference to the library this layer is linked into, so that the library stays
// loaded while a thread it started still runs its code, even when the host frees it
// meanwhile. Null in an executable, which stays loaded anyway.
HMODULE HoldThisLibrary() {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&HoldThisLibrary), &module)) {
    return nullptr;
  }
  if (module == ::GetModuleHandleW(nullptr)) {
    ::FreeLibrary(module);
    return nullptr;
  }
  return module;
}

}  // namespace

DWORD WINAPI CWinThread::ThreadEntry(LPVOID pThis) {
  auto* thread = static_cast<CWinThread*>(pThis);
  const HMODULE heldLibrary = thread->m_hHeldLibrary;
  thread->m_hHeldLibrary = nullptr;  // the thread gives it back itself
  UINT result = 0;
  if (!thread->m_bAbandoned) {
    AFX_MAINTAIN_STATE2 state(thread->m_pModuleState);
    result = thread->m_pfnThreadProc(thread->m_pThreadParams);
  }
  toolkit_detail::ReleaseCurrentThreadMaps();
  // Read only now: the starter may clear it while the thread runs.
  if (thread->m_bAutoDelete) delete thread;
  // The library's code must not run after its last reference is given back: the
  // reference goes with the thread's end, in one call that does not return here.
  if (heldLibrary) ::FreeLibraryAndExitThread(heldLibrary, result);
  return result;
}

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority,
                           UINT nStackSize, DWORD dwCreateFlags,
                           LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
  auto* thread = new CWinThread(pfnThreadProc, pParam);
  thread->m_pModuleState = AfxGetModuleState();
  thread->m_hHeldLibrary = HoldThisLibrary();
  // Always created suspended, so the object is complete before the thread can
  // run, end and delete it.
  HANDLE handle = ::CreateThread(lpSecurityAttrs, nStackSize, &CWinThread::ThreadEntry,
                                 thread, dwCreateFlags | CREATE_SUSPENDED, nullptr);
  if (!handle) {
    delete thread;
    return nullptr;
  }
  thread->m_hThread = handle;
  if (nPriority != THREAD_PRIORITY_NORMAL) ::SetThreadPriority(handle, nPriority);
  if (!(dwCreateFlags & CREATE_SUSPENDED) && ::ResumeThread(handle) == static_cast<DWORD>(-1)) {
    // It never ran: end it, so that nothing of it is left, and report no thread.
    thread->Abandon();
    delete thread;
    return nullptr;
  }
  return thread;
}
