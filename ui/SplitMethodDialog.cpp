// The split-method dialog: one check box, OK and Cancel.
#include "SplitMethodDialog.h"

#include "resource.h"

IMPLEMENT_DYNAMIC(CSpritActionChoiceDialog, CDialog)

BEGIN_MESSAGE_MAP(CSpritActionChoiceDialog, CDialog)
  ON_BN_CLICKED(IDCANCEL, &CSpritActionChoiceDialog::OnCancel)
  ON_BN_CLICKED(IDOK, &CSpritActionChoiceDialog::OnBnClickedOk)
END_MESSAGE_MAP()

CSpritActionChoiceDialog::CSpritActionChoiceDialog(CWnd* pParent)
    : CDialog(IDD_SPLIT_METHOD, pParent), m_bSplitLarger(0) {}

CSpritActionChoiceDialog::~CSpritActionChoiceDialog() = default;

void CSpritActionChoiceDialog::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_SPLIT_LARGER, m_chkSplitLarger);
}

BOOL CSpritActionChoiceDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  // Every run starts from the centre split; no earlier answer is remembered.
  m_chkSplitLarger.SendMessage(BM_SETCHECK, BST_UNCHECKED, 0);
  return TRUE;
}

void CSpritActionChoiceDialog::OnBnClickedOk() {
  UpdateData(TRUE);
  const LRESULT state = m_chkSplitLarger.SendMessage(BM_GETCHECK, 0, 0);
  m_bSplitLarger = (state & 3) == BST_CHECKED ? 1 : 0;
  OnOK();
}
