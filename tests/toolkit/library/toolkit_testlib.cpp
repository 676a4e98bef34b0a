// Exports of the test library; see toolkit_testlib.h.
#include "toolkit_testlib.h"

#include <afxwin.h>

#include "../toolkit_test_ids.h"

namespace {

// Answers, from code inside the library, which module handles and which activation context are in
// force, and shows the library's own dialog on a new thread. AFX_MANAGE_STATE switches to the
// library's state only until its scope ends, so the probing and the thread start happen within
// that scope.
bool LibraryContextActive() {
  HANDLE active = nullptr;
  if (!GetCurrentActCtx(&active)) return false;
  const bool same = active && active == AfxGetStaticModuleState()->m_hActCtx;
  // GetCurrentActCtx adds a reference to the context it hands out, which has to be given back;
  // null means that none is active.
  if (active) ReleaseActCtx(active);
  return same;
}

void Fill(ModuleProbe* probe) {
  probe->resource = AfxGetResourceHandle();
  probe->instance = AfxGetInstanceHandle();
  probe->libraryContextActive = LibraryContextActive();
  probe->libraryHasContext = AfxGetStaticModuleState()->m_hActCtx != INVALID_HANDLE_VALUE;
}

UINT ShowShared(LPVOID) {
  CDialog dialog(IDD_SHARED);
  return static_cast<UINT>(dialog.DoModal());
}

}  // namespace

void ProbeModuleState(BOOL guarded, ModuleProbe* probe) {
  if (guarded) {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    Fill(probe);
  } else {
    Fill(probe);
  }
}

BOOL GuardRestoredAfterThrow() {
  AFX_MODULE_STATE* before = AfxGetModuleState();
  try {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (AfxGetModuleState() != AfxGetStaticModuleState() || !LibraryContextActive()) {
      return FALSE;
    }
    throw 1;
  } catch (int) {
  }
  return AfxGetModuleState() == before && !LibraryContextActive();
}

HANDLE StartSharedDialogThread() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  CWinThread* thread = AfxBeginThread(ShowShared, nullptr, THREAD_PRIORITY_NORMAL, 0,
                                      CREATE_SUSPENDED);
  if (!thread) return nullptr;
  HANDLE handle = nullptr;
  // Done while the thread is still suspended: once it runs it may end and delete its CWinThread
  // object, and m_hThread with it.
  DuplicateHandle(GetCurrentProcess(), thread->m_hThread, GetCurrentProcess(), &handle, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
  thread->ResumeThread();
  return handle;
}
