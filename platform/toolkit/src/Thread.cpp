// Worker threads that carry the starting thread's module state.
#include <afxwin.h>

#include "ThreadMaps.h"

IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)

CWinThread::CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam)
    : m_pfnThreadProc(pfnThreadProc), m_pThreadParams(pParam) {}

CWinThread::~CWinThread() {
  if (m_hThread) ::CloseHandle(m_hThread);
}

DWORD CWinThread::ResumeThread() { return ::ResumeThread(m_hThread); }

DWORD WINAPI CWinThread::ThreadEntry(LPVOID pThis) {
  auto* thread = static_cast<CWinThread*>(pThis);
  UINT result;
  {
    AFX_MAINTAIN_STATE2 state(thread->m_pModuleState);
    result = thread->m_pfnThreadProc(thread->m_pThreadParams);
  }
  toolkit_detail::ReleaseCurrentThreadMaps();
  // Read only now: the starter may clear it while the thread runs.
  if (thread->m_bAutoDelete) delete thread;
  return result;
}

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority,
                           UINT nStackSize, DWORD dwCreateFlags,
                           LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
  auto* thread = new CWinThread(pfnThreadProc, pParam);
  thread->m_pModuleState = AfxGetModuleState();
  // Always created suspended, so the object is complete before the thread can
  // run, end and delete it.
  DWORD id = 0;
  HANDLE handle = ::CreateThread(lpSecurityAttrs, nStackSize, &CWinThread::ThreadEntry,
                                 thread, dwCreateFlags | CREATE_SUSPENDED, &id);
  if (!handle) {
    delete thread;
    return nullptr;
  }
  thread->m_hThread = handle;
  thread->m_nThreadID = id;
  if (nPriority != THREAD_PRIORITY_NORMAL) ::SetThreadPriority(handle, nPriority);
  if (!(dwCreateFlags & CREATE_SUSPENDED)) ::ResumeThread(handle);
  return thread;
}
