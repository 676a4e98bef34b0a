// Windows, menus, controls and data exchange.
#include "ThreadMaps.h"

#include <cstdlib>

#include "Owners.h"

using toolkit_detail::CurrentThreadMaps;

namespace toolkit_detail {
namespace {

void WINAPI ReleaseThreadMaps(PVOID maps) { delete static_cast<ThreadMaps*>(maps); }

// A fiber-local slot whose callback releases a thread's maps when the thread ends,
// however it was started; made at first use and freed, with every thread's maps, with
// the image this layer is linked into. Not a thread_local object: its destructor runs
// after its storage has been freed when the layer is linked into a DLL, it hangs the
// join of a std::thread with this run-time library, and the run-time's emulation keeps
// a slot and a record per thread that outlive a library that is freed.
DWORD MapsSlot() {
  static const UniqueFlsSlot slot(::FlsAlloc(ReleaseThreadMaps));
  // Without a slot no thread could keep its maps: as the run-time's own thread-locals,
  // give up.
  if (!slot) std::abort();
  return slot.get();
}

}  // namespace

ThreadMaps& CurrentThreadMaps() {
  const DWORD index = MapsSlot();
  auto* maps = static_cast<ThreadMaps*>(::FlsGetValue(index));
  if (!maps) {
    maps = new ThreadMaps;
    ::FlsSetValue(index, maps);
  }
  return *maps;
}

void ReleaseCurrentThreadMaps() {
  const DWORD index = MapsSlot();
  auto* maps = static_cast<ThreadMaps*>(::FlsGetValue(index));
  ::FlsSetValue(index, nullptr);
  delete maps;
}

}  // namespace toolkit_detail

namespace {

// Thrown by CDataExchange::Fail and caught by UpdateData, never beyond it.
struct DataExchangeFailure {};

}  // namespace

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd() { Detach(); }

CWnd* CWnd::FromHandle(HWND hWnd) {
  if (!hWnd) return nullptr;
  auto& maps = CurrentThreadMaps();
  auto bound = maps.permanent.find(hWnd);
  if (bound != maps.permanent.end()) return bound->second;
  auto& temporary = maps.temporaryWindows[hWnd];
  if (!temporary) {
    temporary = std::make_unique<CWnd>();
    temporary->m_hWnd = hWnd;
  }
  return temporary.get();
}

void CWnd::Attach(HWND hWnd) {
  Detach();
  m_hWnd = hWnd;
  CurrentThreadMaps().permanent[hWnd] = this;
  m_bPermanent = true;
}

void CWnd::Detach() {
  if (m_bPermanent) {
    auto& permanent = CurrentThreadMaps().permanent;
    auto it = permanent.find(m_hWnd);
    if (it != permanent.end() && it->second == this) permanent.erase(it);
    m_bPermanent = false;
  }
  m_hWnd = nullptr;
}

void CWnd::DetachBoundControls() {
  for (CWnd* control : m_boundControls) control->Detach();
  m_boundControls.clear();
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::SendMessageW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::PostMessageW(m_hWnd, message, wParam, lParam);
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer) {
  return ::SetTimer(m_hWnd, nIDEvent, nElapse, lpfnTimer);
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) { return ::KillTimer(m_hWnd, nIDEvent); }

CMenu* CWnd::GetSystemMenu(BOOL bRevert) const {
  return CMenu::FromHandle(::GetSystemMenu(m_hWnd, bRevert));
}

BOOL CWnd::UpdateData(BOOL) {
  CDataExchange dx(this);
  try {
    DoDataExchange(&dx);
  } catch (const DataExchangeFailure&) {
    return FALSE;
  }
  return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

void CWnd::OnTimer(UINT_PTR) { Default(); }

LRESULT CWnd::Default() {
  return m_pCurrentMsg ? DefWindowProcForDefault(*m_pCurrentMsg) : 0;
}

LRESULT CWnd::DefWindowProcForDefault(const CurrentMessage& msg) {
  return ::DefWindowProcW(m_hWnd, msg.message, msg.wParam, msg.lParam);
}

bool CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(message, wParam);
  if (!entry) return false;

  // Default() inside the handler needs the message; nested dispatches restore it.
  const CurrentMessage current = {message, wParam, lParam};
  const CurrentMessage* outer = m_pCurrentMsg;
  m_pCurrentMsg = &current;
  struct Restore {
    CWnd* wnd;
    const CurrentMessage* outer;
    ~Restore() { wnd->m_pCurrentMsg = outer; }
  } restore{this, outer};

  const LRESULT result = entry->pfn(this, wParam, lParam);
  *pResult = result;
  return true;
}

IMPLEMENT_DYNAMIC(CMenu, CObject)

CMenu* CMenu::FromHandle(HMENU hMenu) {
  if (!hMenu) return nullptr;
  auto& temporary = CurrentThreadMaps().temporaryMenus[hMenu];
  if (!temporary) {
    temporary = std::make_unique<CMenu>();
    temporary->m_hMenu = hMenu;
  }
  return temporary.get();
}

UINT CMenu::EnableMenuItem(UINT nIDEnableItem, UINT nEnable) {
  return ::EnableMenuItem(m_hMenu, nIDEnableItem, nEnable);
}

void CDataExchange::Fail() { throw DataExchangeFailure(); }

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
  if (rControl.m_hWnd) return;
  HWND control = ::GetDlgItem(pDX->m_pDlgWnd->m_hWnd, nIDC);
  if (!control) pDX->Fail();
  rControl.Attach(control);
  pDX->m_pDlgWnd->m_boundControls.push_back(&rControl);
}

IMPLEMENT_DYNAMIC(CButton, CWnd)

IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)
