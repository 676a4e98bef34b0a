// The window toolkit layer: the classes and routines that the product's dialogs, threads
// and strings are written against, built on plain Win32. It is the static library
// `twinleaf_toolkit`, and each binary links its own copy, so each has its own module state
// and its own per-thread window maps: inside a guarded export of a DLL
// (AFX_MANAGE_STATE(AfxGetStaticModuleState())), dialog templates come from that DLL and
// its manifest's activation context is active; a thread started by AfxBeginThread carries
// the state of the thread that started it.
//
// What it holds, in the order of this file (the sections start with the comment named):
//   ThreadCodePageToWide         narrow text in the thread's code page as wide text
//   CString                      the owning wide string
//   CRuntimeClass, CObject       run-time class information: DECLARE_DYNAMIC,
//                                IMPLEMENT_DYNAMIC, RUNTIME_CLASS ("Run-time class
//                                information")
//   CException, CFileException   exceptions thrown as heap pointers, the file exception
//                                with its operating-system error code ("Exceptions")
//   AFX_MSGMAP, CCmdTarget       message maps: BEGIN_MESSAGE_MAP, ON_BN_CLICKED,
//                                ON_MESSAGE, ON_WM_TIMER ("Message maps")
//   CWnd                         a window: messages, timers, its window menu, data
//                                exchange ("Windows")
//   CMenu                        a borrowed menu handle
//   CDataExchange, DDX_Control   binding a dialog's controls to its members ("Data exchange")
//   CButton, CProgressCtrl       the control classes ("Controls")
//   CDialog                      modal dialogs from a template ("Modal dialogs")
//   AfxBeginThread, CWinThread   worker threads ("Worker threads")
//   AFX_MODULE_STATE, AFX_MAINTAIN_STATE2, AFX_MANAGE_STATE
//                                module state and its guard ("Module state")
//
// Worth knowing when using it:
// - CWnd::FromHandle gives the bound object of a running dialog on its own thread, and a
//   temporary wrapper otherwise; wrappers never destroy their window and are released
//   when their thread ends.
// - DoModal disables the owner (the top-level window above the parent) while the dialog
//   is open; a template shows only after OnInitDialog, so a dialog ended there never
//   appears. Keys reach the dialog manager only through CDialog::PreTranslateMessage.
// - An exception thrown by a handler ends the dialog and is rethrown by DoModal after the
//   window has gone; the layer itself never shows a message.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#define afx_msg

// Narrow text in the calling thread's ANSI code page as wide text; null or empty text,
// and text that the code page cannot convert, give an empty string.
std::wstring ThreadCodePageToWide(LPCSTR text);

// CString: an owning wide string.
class CString {
 public:
  CString() = default;
  CString(const CString&) = default;
  CString(CString&&) noexcept = default;
  CString& operator=(const CString&) = default;
  CString& operator=(CString&&) noexcept = default;

  CString(LPCWSTR psz);  // null gives an empty string

  int GetLength() const { return static_cast<int>(m_str.size()); }
  // Makes the string empty and gives back its storage.
  void Empty() { std::wstring().swap(m_str); }
  LPCWSTR GetString() const { return m_str.c_str(); }
  operator LPCWSTR() const { return m_str.c_str(); }

 private:
  std::wstring m_str;
};

// Run-time class information (no dynamic creation).
class CObject;

struct CRuntimeClass {
  LPCSTR m_lpszClassName;
  const CRuntimeClass* m_pBaseClass;  // null for CObject
};

#define RUNTIME_CLASS(class_name) \
  (const_cast<CRuntimeClass*>(&class_name::class##class_name))

#define DECLARE_DYNAMIC(class_name)                     \
 public:                                                \
  static const CRuntimeClass class##class_name;         \
  CRuntimeClass* GetRuntimeClass() const override;

#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                          \
  const CRuntimeClass class_name::class##class_name = {                         \
      #class_name, RUNTIME_CLASS(base_class_name)};                             \
  CRuntimeClass* class_name::GetRuntimeClass() const {                          \
    return RUNTIME_CLASS(class_name);                                           \
  }

class CObject {
 public:
  static const CRuntimeClass classCObject;
  virtual CRuntimeClass* GetRuntimeClass() const;
  virtual ~CObject() = default;

 protected:
  CObject() = default;
  CObject(const CObject&) = default;
  CObject& operator=(const CObject&) = default;
};

// Exceptions. They are thrown as heap pointers and disposed of by the catcher with
// Delete().
class CException : public CObject {
  DECLARE_DYNAMIC(CException)
  void Delete() { delete this; }

 protected:
  CException() = default;
};

class CFileException : public CException {
  DECLARE_DYNAMIC(CFileException)
  explicit CFileException(LONG lOsError) : m_lOsError(lOsError) {}

  // Throws a heap-allocated CFileException for the operating-system error code: the one
  // place such an exception is made.
  [[noreturn]] static void ThrowOsError(LONG lOsError);

  LONG m_lOsError;
};

// Message maps. Each class with a map lists entries; look-up walks from the most
// derived map to its bases, and the first matching entry handles the message.
// An entry calls its handler through a small function made for that handler, so
// the handler's type is checked where the entry is written.
class CCmdTarget;
class CWnd;
typedef LRESULT (*AFX_PMSG)(CCmdTarget* pTarget, WPARAM wParam, LPARAM lParam);

enum AfxSig : UINT_PTR {
  AfxSig_end = 0,
  AfxSig_vv,   // void ()
  AfxSig_lwl,  // LRESULT (WPARAM, LPARAM)
  AfxSig_vw,   // void (UINT_PTR)
};

struct AFX_MSGMAP_ENTRY {
  UINT nMessage;
  UINT nCode;  // notification code for WM_COMMAND entries
  UINT nID;    // control id for WM_COMMAND entries
  UINT nLastID;
  UINT_PTR nSig;
  AFX_PMSG pfn;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();  // null for the root map
  const AFX_MSGMAP_ENTRY* lpEntries;
};

template <class T>
struct AfxHandlerClass;
template <class C, class R, class... Args>
struct AfxHandlerClass<R (C::*)(Args...)> {
  typedef C type;
};

template <auto F>
LRESULT AfxCall_vv(CCmdTarget* pTarget, WPARAM, LPARAM) {
  typedef typename AfxHandlerClass<decltype(F)>::type C;
  static_assert(std::is_same<decltype(F), void (C::*)()>::value,
                "a click handler is void ()");
  (static_cast<C*>(pTarget)->*F)();
  return 0;
}

template <auto F>
LRESULT AfxCall_lwl(CCmdTarget* pTarget, WPARAM wParam, LPARAM lParam) {
  typedef typename AfxHandlerClass<decltype(F)>::type C;
  static_assert(std::is_same<decltype(F), LRESULT (C::*)(WPARAM, LPARAM)>::value,
                "a message handler is LRESULT (WPARAM, LPARAM)");
  return (static_cast<C*>(pTarget)->*F)(wParam, lParam);
}

template <auto F>
LRESULT AfxCall_vw(CCmdTarget* pTarget, WPARAM wParam, LPARAM) {
  typedef typename AfxHandlerClass<decltype(F)>::type C;
  static_assert(std::is_same<decltype(F), void (C::*)(UINT_PTR)>::value,
                "a timer handler is void (UINT_PTR)");
  (static_cast<C*>(pTarget)->*F)(static_cast<UINT_PTR>(wParam));
  return 0;
}

#define DECLARE_MESSAGE_MAP()                            \
 protected:                                              \
  static const AFX_MSGMAP* GetThisMessageMap();          \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                          \
  const AFX_MSGMAP* theClass::GetMessageMap() const {                   \
    return GetThisMessageMap();                                         \
  }                                                                     \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                     \
    typedef theClass ThisClass;                                         \
    typedef baseClass TheBaseClass;                                     \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                   \
      {0, 0, 0, 0, AfxSig_end, nullptr}};                                   \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, \
                                          &_messageEntries[0]};             \
    (void)sizeof(ThisClass);                                                \
    return &messageMap;                                                     \
  }

#define ON_BN_CLICKED(id, memberFxn)                                 \
  {WM_COMMAND, static_cast<UINT>(BN_CLICKED), static_cast<UINT>(id), \
   static_cast<UINT>(id), AfxSig_vv, &AfxCall_vv<memberFxn>},

#define ON_MESSAGE(message, memberFxn) \
  {static_cast<UINT>(message), 0, 0, 0, AfxSig_lwl, &AfxCall_lwl<memberFxn>},

#define ON_WM_TIMER() \
  {WM_TIMER, 0, 0, 0, AfxSig_vw, &AfxCall_vw<&ThisClass::OnTimer>},

class CCmdTarget : public CObject {
  DECLARE_DYNAMIC(CCmdTarget)
 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;

  // The entry of this object's maps that handles the message, or null.
  const AFX_MSGMAP_ENTRY* FindMessageEntry(UINT message, WPARAM wParam) const;
};

// Windows.
class CMenu;
class CDataExchange;

class CWnd : public CCmdTarget {
  DECLARE_DYNAMIC(CWnd)
  CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;
  ~CWnd() override;

  // The object of this thread bound to the window, or else a temporary wrapper
  // that the layer owns and releases when the thread ends; never destroys the window.
  static CWnd* FromHandle(HWND hWnd);

  HWND GetSafeHwnd() const { return m_hWnd; }

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer);
  BOOL KillTimer(UINT_PTR nIDEvent);
  CMenu* GetSystemMenu(BOOL bRevert) const;

  // Data exchange between the controls and the members, in the saving (TRUE) or
  // showing (FALSE) direction; the one exchange routine, DDX_Control, binds in both.
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

  virtual void DoDataExchange(CDataExchange* pDX);
  // Sees every message of the modal loop before it is dispatched; TRUE swallows it.
  virtual BOOL PreTranslateMessage(MSG* pMsg);

  HWND m_hWnd = nullptr;

 protected:
  DECLARE_MESSAGE_MAP()

  afx_msg void OnTimer(UINT_PTR nIDEvent);

  // Default handling of the message being dispatched to this window.
  LRESULT Default();

  // Routes a message through the message maps; false when no entry handles it.
  bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);

  // Binds the object to a window of this thread / undoes it.
  void Attach(HWND hWnd);
  void Detach();

 private:
  friend void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
  friend class CDialog;
  struct CurrentMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };

  virtual LRESULT DefWindowProcForDefault(const CurrentMessage& msg);
  void DetachBoundControls();

  const CurrentMessage* m_pCurrentMsg = nullptr;
  std::vector<CWnd*> m_boundControls;  // not owned: members bound by DDX_Control
  bool m_bPermanent = false;           // in this thread's map of bound objects
};

// A borrowed menu handle (the window menu); the layer never destroys it.
class CMenu : public CObject {
  DECLARE_DYNAMIC(CMenu)
  CMenu() = default;
  CMenu(const CMenu&) = delete;
  CMenu& operator=(const CMenu&) = delete;

  static CMenu* FromHandle(HMENU hMenu);
  UINT EnableMenuItem(UINT nIDEnableItem, UINT nEnable);

  HMENU m_hMenu = nullptr;
};

// Data exchange.
class CDataExchange {
 public:
  explicit CDataExchange(CWnd* pDlgWnd) : m_pDlgWnd(pDlgWnd) {}

  // Ends the exchange as failed: UpdateData returns FALSE.
  [[noreturn]] void Fail();

  CWnd* m_pDlgWnd;  // not owned
};

// Binds the dialog's control `nIDC` to `rControl` the first time; later calls keep it.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);

// Controls, bound by DDX_Control; their owners send the controls' messages themselves.
class CButton : public CWnd {
  DECLARE_DYNAMIC(CButton)
};

class CProgressCtrl : public CWnd {
  DECLARE_DYNAMIC(CProgressCtrl)
};

// Modal dialogs from a template of the current resource module.
class CDialog : public CWnd {
  DECLARE_DYNAMIC(CDialog)
  explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
  ~CDialog() override;

  // Runs the dialog on the calling thread; the value given to EndDialog, or -1
  // when the template cannot be found or the window cannot be created.
  virtual INT_PTR DoModal();
  // Performs the data exchange in the showing direction; TRUE sets the focus to
  // the first tab stop.
  virtual BOOL OnInitDialog();
  // Saving data exchange, then EndDialog(IDOK) when it succeeds.
  virtual void OnOK();
  virtual void OnCancel();

  BOOL PreTranslateMessage(MSG* pMsg) override;
  void EndDialog(int nResult);
  // From now on the modal loop also waits for `hObject` and ends the dialog with `nResult`
  // once it is signalled, while it serves the thread's messages as before. The object must
  // outlive the modal loop.
  void EndDialogWhenSignalled(HANDLE hObject, int nResult);

 protected:
  DECLARE_MESSAGE_MAP()

 private:
  static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam,
                                     LPARAM lParam);
  LRESULT DefWindowProcForDefault(const CurrentMessage& msg) override;
  void RunModalLoop();
  void Unlink();

  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;  // not owned
  bool m_bEnded = false;
  bool m_bInModalLoop = false;
  INT_PTR m_nModalResult = -1;
  HANDLE m_hEndSignal = nullptr;  // not owned
  int m_nSignalResult = 0;
  const CurrentMessage* m_pDefaultPending = nullptr;
  std::exception_ptr m_pendingException;  // thrown by a handler, rethrown by DoModal
};

// Worker threads.
typedef UINT (*AFX_THREADPROC)(LPVOID);

struct AFX_MODULE_STATE;
class CWinThread;

// Starts a thread running `pfnThreadProc(pParam)` with the caller's module state.
// CREATE_SUSPENDED leaves it suspended until ResumeThread. Null when it cannot start.
// Linked into a library, the thread holds a reference to that library until it ends, so
// a host that frees the library meanwhile does not pull the code from under it.
CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam,
                           int nPriority = THREAD_PRIORITY_NORMAL, UINT nStackSize = 0,
                           DWORD dwCreateFlags = 0,
                           LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);

class CWinThread : public CCmdTarget {
  DECLARE_DYNAMIC(CWinThread)
  CWinThread(const CWinThread&) = delete;
  CWinThread& operator=(const CWinThread&) = delete;
  // Closes the thread handle.
  ~CWinThread() override;

  DWORD ResumeThread();
  // Ends a thread that was started suspended and could not be resumed, without its
  // procedure running, and returns once it has ended; the caller deletes the object.
  void Abandon();

  HANDLE m_hThread = nullptr;
  // TRUE: the object deletes itself, closing its handle, when the thread ends.
  BOOL m_bAutoDelete = TRUE;

 private:
  friend CWinThread* AfxBeginThread(AFX_THREADPROC, LPVOID, int, UINT, DWORD,
                                    LPSECURITY_ATTRIBUTES);
  CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam);
  static DWORD WINAPI ThreadEntry(LPVOID pThis);

  AFX_THREADPROC m_pfnThreadProc;
  LPVOID m_pThreadParams;
  AFX_MODULE_STATE* m_pModuleState = nullptr;  // inherited from the starting thread
  // A reference to the library the layer is linked into, given back as the thread ends;
  // null in an executable.
  HMODULE m_hHeldLibrary = nullptr;
  // Set before an abandoned thread is resumed: it then ends without the procedure.
  bool m_bAbandoned = false;
};

// Module state: which module's resources the layer uses on this thread, and the
// activation context that goes with it.
struct AFX_MODULE_STATE {
  HINSTANCE m_hCurrentInstanceHandle;
  HINSTANCE m_hCurrentResourceHandle;
  HANDLE m_hActCtx;  // INVALID_HANDLE_VALUE when the module has no manifest
};

// The state of the module this layer is linked into.
AFX_MODULE_STATE* AfxGetStaticModuleState();
// The calling thread's current state: the guarded module's, or else the
// process's executable's.
AFX_MODULE_STATE* AfxGetModuleState();
HINSTANCE AfxGetResourceHandle();
HINSTANCE AfxGetInstanceHandle();

// Makes a module state current (and activates its activation context) for the
// guard's lifetime; the previous state comes back on every way out.
class AFX_MAINTAIN_STATE2 {
 public:
  explicit AFX_MAINTAIN_STATE2(AFX_MODULE_STATE* pNewState);
  ~AFX_MAINTAIN_STATE2();
  AFX_MAINTAIN_STATE2(const AFX_MAINTAIN_STATE2&) = delete;
  AFX_MAINTAIN_STATE2& operator=(const AFX_MAINTAIN_STATE2&) = delete;

 private:
  AFX_MODULE_STATE* m_pPrevState;
  ULONG_PTR m_cookie = 0;
  bool m_bActivated = false;
};

#define AFX_MANAGE_STATE(p) AFX_MAINTAIN_STATE2 _ctlState(p);
