// Modal dialogs: creation from the resource module's template, the modal loop, and
// the one dialog procedure that routes messages through the message maps.
#include "ThreadMaps.h"

#include <cstring>

namespace {

constexpr DWORD kSignalRetryMs = 100;

// Disables the owner of a modal dialog for as long as it is open, unless it was
// disabled already (then it is left so).
class OwnerDisabler {
 public:
  explicit OwnerDisabler(HWND owner) : m_owner(owner) {
    if (m_owner && ::IsWindowEnabled(m_owner)) {
      ::EnableWindow(m_owner, FALSE);
      m_bDisabled = true;
    }
  }
  ~OwnerDisabler() { Restore(); }
  OwnerDisabler(const OwnerDisabler&) = delete;
  OwnerDisabler& operator=(const OwnerDisabler&) = delete;

  void Restore() {
    if (m_bDisabled) ::EnableWindow(m_owner, TRUE);
    m_bDisabled = false;
  }

 private:
  HWND m_owner;
  bool m_bDisabled = false;
};

// A copy of a dialog template without WS_VISIBLE, so that creating the window never
// shows it: a dialog ended during its initialisation must never appear.
std::vector<DWORD> HiddenTemplateCopy(const void* resource, DWORD size) {
  std::vector<DWORD> copy(size / sizeof(DWORD) + 1, 0);
  std::memcpy(copy.data(), resource, size);
  auto* bytes = reinterpret_cast<BYTE*>(copy.data());
  WORD signature;
  std::memcpy(&signature, bytes + 2, sizeof signature);
  // The extended form starts with a version word and the signature 0xFFFF; its
  // style follows the help id and the extended style.
  const size_t styleOffset = signature == 0xFFFF ? 12 : 0;
  DWORD style;
  std::memcpy(&style, bytes + styleOffset, sizeof style);
  style &= ~static_cast<DWORD>(WS_VISIBLE);
  std::memcpy(bytes + styleOffset, &style, sizeof style);
  return copy;
}

// The top-level window above `parent`: only top-level windows can own a dialog.
HWND OwnerFor(const CWnd* parent) {
  HWND hwnd = parent ? parent->m_hWnd : nullptr;
  if (!hwnd || !::IsWindow(hwnd)) return nullptr;
  return ::GetAncestor(hwnd, GA_ROOT);
}

// Messages whose result a dialog procedure returns itself instead of through
// DWLP_MSGRESULT.
bool ResultIsReturned(UINT message) {
  return (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) ||
         message == WM_COMPAREITEM || message == WM_VKEYTOITEM ||
         message == WM_CHARTOITEM || message == WM_QUERYDRAGICON ||
         message == WM_INITDIALOG;
}

}  // namespace

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_BN_CLICKED(IDOK, &CDialog::OnOK)
  ON_BN_CLICKED(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() {
  if (!m_hWnd) return;
  // The controls of a derived class are gone already; only unlink the dialog.
  HWND hwnd = m_hWnd;
  ::SetWindowLongPtrW(hwnd, DWLP_USER, 0);
  m_boundControls.clear();
  Detach();
  ::DestroyWindow(hwnd);
}

INT_PTR CDialog::DoModal() {
  m_bEnded = false;
  m_nModalResult = -1;
  m_hEndSignal = nullptr;
  m_pendingException = nullptr;

  HINSTANCE module = AfxGetResourceHandle();
  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(m_nIDTemplate), RT_DIALOG);
  if (!found) return -1;
  const DWORD size = ::SizeofResource(module, found);
  HGLOBAL loaded = ::LoadResource(module, found);
  const void* resource = loaded ? ::LockResource(loaded) : nullptr;
  if (!resource || size < sizeof(DLGTEMPLATE)) return -1;
  const std::vector<DWORD> dialogTemplate = HiddenTemplateCopy(resource, size);

  // The progress bar's class is registered on request, in the current activation
  // context, so that templates can use it.
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&controls);

  HWND owner = OwnerFor(m_pParentWnd);
  OwnerDisabler disabler(owner);

  // Takes the window down on every way out: the owner is enabled again first, so
  // that activation can go back to it when the dialog goes.
  struct Teardown {
    CDialog* dialog;
    OwnerDisabler* disabler;
    ~Teardown() {
      disabler->Restore();
      if (HWND hwnd = dialog->m_hWnd) {
        dialog->Unlink();
        ::DestroyWindow(hwnd);
      }
    }
  } teardown{this, &disabler};

  HWND hwnd = ::CreateDialogIndirectParamW(
      module, reinterpret_cast<LPCDLGTEMPLATEW>(dialogTemplate.data()), owner, DialogProc,
      reinterpret_cast<LPARAM>(this));
  if (hwnd && !m_bEnded) {
    ::ShowWindow(hwnd, SW_SHOWNORMAL);
    RunModalLoop();
  }
  if (m_pendingException) {
    // Rethrown here, on the caller's side of the system's dialog code; the
    // window goes on the way out.
    std::exception_ptr pending = m_pendingException;
    m_pendingException = nullptr;
    std::rethrow_exception(pending);
  }
  return hwnd ? m_nModalResult : -1;
}

void CDialog::RunModalLoop() {
  m_bInModalLoop = true;
  struct Leave {
    bool* flag;
    ~Leave() { *flag = false; }
  } leave{&m_bInModalLoop};

  MSG msg;
  while (!m_bEnded) {
    if (m_hEndSignal && !::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      // Nothing queued: sleep until a message comes or the object is signalled. The wait
      // asks for input already queued too: waiting for new input alone, a loop whose
      // messages were also being sent to from another thread slept through what was
      // posted meanwhile under Wine. A wait that fails is not taken for the signal; the
      // object is asked again a moment later.
      const DWORD woke = ::MsgWaitForMultipleObjectsEx(1, &m_hEndSignal, INFINITE, QS_ALLINPUT,
                                                       MWMO_INPUTAVAILABLE);
      if (woke == WAIT_OBJECT_0 ||
          (woke == WAIT_FAILED && ::WaitForSingleObject(m_hEndSignal, kSignalRetryMs) ==
                                      WAIT_OBJECT_0)) {
        EndDialog(m_nSignalResult);
        break;
      }
      continue;
    }
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      // WM_QUIT ends the dialog and stays for the thread's own loop.
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      EndDialog(-1);
      break;
    }
    if (got == -1) {
      EndDialog(-1);
      break;
    }
    if (!PreTranslateMessage(&msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
}

BOOL CDialog::OnInitDialog() {
  if (!UpdateData(FALSE)) {
    // A control that the exchange needs is missing from the template.
    EndDialog(-1);
    return FALSE;
  }
  return TRUE;
}

void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// The dialog manager sees keys only here, so a derived class that answers a key
// itself without calling this keeps it from the dialog manager.
BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
  if (!m_hWnd || pMsg->message < WM_KEYFIRST || pMsg->message > WM_KEYLAST) return FALSE;
  return ::IsDialogMessageW(m_hWnd, pMsg);
}

void CDialog::EndDialog(int nResult) {
  m_nModalResult = nResult;
  m_bEnded = true;
  // Wakes the modal loop if the end came inside a message sent by another thread
  // or while the window was being destroyed.
  if (m_bInModalLoop) ::PostThreadMessageW(::GetCurrentThreadId(), WM_NULL, 0, 0);
}

void CDialog::EndDialogWhenSignalled(HANDLE hObject, int nResult) {
  m_hEndSignal = hObject;
  m_nSignalResult = nResult;
}

void CDialog::Unlink() {
  ::SetWindowLongPtrW(m_hWnd, DWLP_USER, 0);
  DetachBoundControls();
  Detach();
}

LRESULT CDialog::DefWindowProcForDefault(const CurrentMessage& msg) {
  // The dialog manager calls this procedure first; the marker makes that call
  // decline, so the manager's own handling runs.
  const CurrentMessage* outer = m_pDefaultPending;
  m_pDefaultPending = &msg;
  const LRESULT result = ::DefDlgProcW(m_hWnd, msg.message, msg.wParam, msg.lParam);
  m_pDefaultPending = outer;
  return result;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hWnd, UINT message, WPARAM wParam,
                                     LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* dialog = reinterpret_cast<CDialog*>(lParam);
    ::SetWindowLongPtrW(hWnd, DWLP_USER, reinterpret_cast<LONG_PTR>(dialog));
    dialog->Attach(hWnd);
    try {
      return dialog->OnInitDialog();
    } catch (...) {
      // No exception may cross the system's dialog code: DoModal rethrows it.
      dialog->m_pendingException = std::current_exception();
      dialog->EndDialog(-1);
      return FALSE;
    }
  }
  auto* dialog = reinterpret_cast<CDialog*>(::GetWindowLongPtrW(hWnd, DWLP_USER));
  if (!dialog) return FALSE;
  if (dialog->m_pDefaultPending && dialog->m_pDefaultPending->message == message) {
    dialog->m_pDefaultPending = nullptr;
    return FALSE;
  }
  if (message == WM_NCDESTROY) {
    // Destroyed from outside (with its owner, say): the modal loop ends.
    dialog->Unlink();
    dialog->EndDialog(-1);
    return FALSE;
  }
  try {
    LRESULT result = 0;
    if (!dialog->OnWndMsg(message, wParam, lParam, &result)) return FALSE;
    if (ResultIsReturned(message)) return static_cast<INT_PTR>(result);
    ::SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, static_cast<LONG_PTR>(result));
    return TRUE;
  } catch (...) {
    dialog->m_pendingException = std::current_exception();
    dialog->EndDialog(-1);
    return TRUE;
  }
}
