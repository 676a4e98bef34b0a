// The dialog shown while a run is under way: it starts the split worker, moves its bar
// as the document work posts progress, offers Cancel and closes once the worker has ended.
#pragma once

#include <afxwin.h>

#include "Owners.h"

#include <memory>
#include <vector>

class CProgressDialog : public CDialog {
  DECLARE_DYNAMIC(CProgressDialog)

 public:
  explicit CProgressDialog(CWnd* pParent = nullptr);
  ~CProgressDialog() override;

  void SetFolder(const CString& folder);
  CString GetFolder() const;
  // This run's cancel event, owned by the dialog; null when it could not be made.
  HANDLE GetCancelEvent() const { return m_cancelEvent.get(); }

  // Not owned: the job's sorted file names. Set before the dialog runs, read by the worker;
  // the job outlives the dialog.
  std::vector<CString>* m_pFileNames;

 protected:
  CString m_strFolder;
  CProgressCtrl m_ctlProgress;
  // Held from the worker's start until the dialog is destroyed, after the thread has ended
  // too: the timer reads its exit code, Cancel waits on its handle, and so does the modal
  // loop when the timer could not be set.
  std::unique_ptr<CWinThread> m_pWorkerThread;

  void DoDataExchange(CDataExchange* pDX) override;
  BOOL PreTranslateMessage(MSG* pMsg) override;
  BOOL OnInitDialog() override;

  virtual LRESULT OnSplitProgress(WPARAM wParam, LPARAM lParam);
  afx_msg void OnBnClickedCancel();
  afx_msg void OnTimer(UINT_PTR nIDEvent);

  DECLARE_MESSAGE_MAP()

 private:
  bool StartWorker();

  // The run's cancel event, set only by Cancel (or when the dialog goes while the worker
  // still runs) and never reset.
  UniqueHandle m_cancelEvent;
};
