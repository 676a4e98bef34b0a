// Module state: the module whose resources the layer uses on each thread, and the
// activation context of that module.
#include <afxwin.h>

#include <cstdlib>
#include <string>

#include "Owners.h"

// The linker's symbol at the start of the image this layer is linked into.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

// Known from the link, so it cannot fail: the module state is made once per process,
// and a module looked up at run time that was not found once would be missing for
// every later run.
HMODULE ModuleOfThisLayer() { return reinterpret_cast<HMODULE>(&__ImageBase); }

// The activation context of a library's own manifest (resource 2), or
// INVALID_HANDLE_VALUE when it has none.
HANDLE CreateLibraryActCtx(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
    if (n == 0) return INVALID_HANDLE_VALUE;
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  ACTCTXW context = {};
  context.cbSize = sizeof context;
  context.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
  context.lpSource = path.c_str();
  context.hModule = module;
  context.lpResourceName = MAKEINTRESOURCEW(2);
  return ::CreateActCtxW(&context);
}

struct ModuleStates {
  ModuleStates() {
    HMODULE self = ModuleOfThisLayer();
    HMODULE executable = ::GetModuleHandleW(nullptr);
    // In the executable the process's default activation context already applies.
    const HANDLE context =
        self == executable ? INVALID_HANDLE_VALUE : CreateLibraryActCtx(self);
    staticState = {self, self, context};
    executableState = {executable, executable, INVALID_HANDLE_VALUE};
  }
  ~ModuleStates() {
    if (staticState.m_hActCtx != INVALID_HANDLE_VALUE) ::ReleaseActCtx(staticState.m_hActCtx);
  }
  ModuleStates(const ModuleStates&) = delete;
  ModuleStates& operator=(const ModuleStates&) = delete;

  AFX_MODULE_STATE staticState;
  AFX_MODULE_STATE executableState;
};

ModuleStates& States() {
  static ModuleStates states;
  return states;
}

// Each thread's current state: null outside any guard and on threads not started by
// AfxBeginThread. A slot of the system's own, made at first use and freed with the
// image this layer is linked into, not a thread_local variable: the run-time's emulation
// of those keeps a slot of the system's and a record per thread that outlive a library
// that is freed.
DWORD StateSlot() {
  static const UniqueTlsSlot slot(::TlsAlloc());
  // Without a slot no thread could keep its state: as the run-time's own thread-locals,
  // give up.
  if (!slot) std::abort();
  return slot.get();
}

AFX_MODULE_STATE* CurrentState() {
  // The read clears the last error, which a caller may still be about to report.
  const DWORD lastError = ::GetLastError();
  auto* state = static_cast<AFX_MODULE_STATE*>(::TlsGetValue(StateSlot()));
  ::SetLastError(lastError);
  return state;
}

void SetCurrentState(AFX_MODULE_STATE* state) { ::TlsSetValue(StateSlot(), state); }

}  // namespace

AFX_MODULE_STATE* AfxGetStaticModuleState() { return &States().staticState; }

AFX_MODULE_STATE* AfxGetModuleState() {
  AFX_MODULE_STATE* current = CurrentState();
  return current ? current : &States().executableState;
}

HINSTANCE AfxGetResourceHandle() { return AfxGetModuleState()->m_hCurrentResourceHandle; }

HINSTANCE AfxGetInstanceHandle() { return AfxGetModuleState()->m_hCurrentInstanceHandle; }

AFX_MAINTAIN_STATE2::AFX_MAINTAIN_STATE2(AFX_MODULE_STATE* pNewState)
    : m_pPrevState(CurrentState()) {
  SetCurrentState(pNewState);
  if (pNewState && pNewState->m_hActCtx != INVALID_HANDLE_VALUE) {
    m_bActivated = ::ActivateActCtx(pNewState->m_hActCtx, &m_cookie) != FALSE;
  }
}

AFX_MAINTAIN_STATE2::~AFX_MAINTAIN_STATE2() {
  if (m_bActivated) ::DeactivateActCtx(0, m_cookie);
  SetCurrentState(m_pPrevState);
}
