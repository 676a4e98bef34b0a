// The question asked before any document is touched: split at the centre of the page,
// or larger than the centre so that each half shows a little more than half.
#pragma once

#include <afxwin.h>

// The spelling of the class name is kept as the product documents it; nothing outside
// the DLL reads it.
class CSpritActionChoiceDialog : public CDialog {
  DECLARE_DYNAMIC(CSpritActionChoiceDialog)

 public:
  explicit CSpritActionChoiceDialog(CWnd* pParent = nullptr);
  ~CSpritActionChoiceDialog() override;

  CButton m_chkSplitLarger;
  // 1 when the box was checked as the user pressed OK, else 0; meaningful only after IDOK.
  int m_bSplitLarger;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;

  afx_msg void OnBnClickedOk();

  DECLARE_MESSAGE_MAP()
};
