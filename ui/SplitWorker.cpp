// The worker loop: the split-method question, then one document after the other until
// the list ends, the user cancels or a document fails.
#include "SplitWorker.h"

#include "ProgressDialog.h"
#include "RunSignals.h"
#include "SplitMethodDialog.h"
#include "WorkCopy.h"

namespace {

constexpr int kZoomAtCentre = 100;
constexpr int kZoomLargerThanCentre = 95;

}  // namespace

UINT SplitWorkerThreadProc(LPVOID pParam) {
  auto* dialog = static_cast<CProgressDialog*>(pParam);
  const std::vector<CString>* fileNames = dialog->m_pFileNames;
  const HWND owner = dialog->GetSafeHwnd();
  // The work on this thread polls this run's event, and no other run's.
  RunCancelScope cancel(dialog->GetCancelEvent());

  // The progress dialog's window belongs to the command thread: a temporary object wraps it.
  CSpritActionChoiceDialog choice(CWnd::FromHandle(owner));
  if (choice.DoModal() == IDOK && fileNames) {
    const int splitZoom = choice.m_bSplitLarger == 1 ? kZoomLargerThanCentre : kZoomAtCentre;
    for (size_t i = 0; i < fileNames->size(); ++i) {
      if (CancelRequested()) break;
      if (SplitDocumentFile(owner, dialog->GetFolder(), (*fileNames)[i], splitZoom) != 0) break;
    }
  }
  // The thread's end is all the dialog needs: its timer finds it at the next tick.
  return 0;
}
