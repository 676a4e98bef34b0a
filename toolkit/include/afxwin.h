// The window toolkit layer: the wide string class, run-time class information,
// message maps, windows, modal dialogs with data exchange, the button and progress
// bar classes, worker threads, the module-state guard and the file rename with its
// exception. Built on plain Win32; linked statically into each binary, so every
// binary has its own module state and its own per-thread window maps.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#define afx_msg

// Narrow text in the calling thread's ANSI code page as wide text; null or empty text
// gives an empty string. `flags` go to MultiByteToWideChar: with MB_ERR_INVALID_CHARS
// text that the code page cannot convert gives an empty string too, without it such
// bytes become the code page's default character (as CString converts).
std::wstring ThreadCodePageToWide(LPCSTR text, DWORD flags = 0);

// CString: an owning wide string. Narrow text is converted with the calling
// thread's ANSI code page. Comparisons are by UTF-16 code unit, as unsigned numbers.
class CString {
 public:
  CString() = default;
  CString(const CString&) = default;
  CString(CString&&) noexcept = default;
  CString& operator=(const CString&) = default;
  CString& operator=(CString&&) noexcept = default;

  CString(LPCWSTR psz);  // null gives an empty string
  CString(LPCSTR psz);   // null or unconvertible text gives an empty string

  CString& operator=(LPCWSTR psz);
  CString& operator=(LPCSTR psz);

  // printf-style formatting; %s takes a wide string, %S a narrow one.
  void Format(LPCWSTR pszFormat, ...);

  int GetLength() const { return static_cast<int>(m_str.size()); }
  bool IsEmpty() const { return m_str.empty(); }
  void Empty() { m_str.clear(); }

  LPCWSTR GetString() const { return m_str.c_str(); }
  operator LPCWSTR() const { return m_str.c_str(); }

  CString& operator+=(const CString& s) { m_str += s.m_str; return *this; }
  CString& operator+=(LPCWSTR psz);
  CString& operator+=(wchar_t ch) { m_str += ch; return *this; }

  friend CString operator+(const CString& a, const CString& b);
  friend CString operator+(const CString& a, LPCWSTR b);
  friend CString operator+(LPCWSTR a, const CString& b);
  friend CString operator+(const CString& a, wchar_t b);
  friend CString operator+(wchar_t a, const CString& b);

  friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
  friend bool operator==(const CString& a, LPCWSTR b) { return a.m_str == CString(b).m_str; }
  friend bool operator==(LPCWSTR a, const CString& b) { return b == a; }
  friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
  friend bool operator!=(const CString& a, LPCWSTR b) { return !(a == b); }
  friend bool operator!=(LPCWSTR a, const CString& b) { return !(b == a); }
  friend bool operator<(const CString& a, const CString& b) { return a.m_str < b.m_str; }
  friend bool operator<(const CString& a, LPCWSTR b) { return a.m_str < CString(b).m_str; }
  friend bool operator<(LPCWSTR a, const CString& b) { return CString(a).m_str < b.m_str; }

 private:
  std::wstring m_str;
};

// Run-time class information (no dynamic creation).
class CObject;

struct CRuntimeClass {
  LPCSTR m_lpszClassName;
  int m_nObjectSize;
  const CRuntimeClass* m_pBaseClass;  // null for CObject

  BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;
};

#define RUNTIME_CLASS(class_name) \
  (const_cast<CRuntimeClass*>(&class_name::class##class_name))

#define DECLARE_DYNAMIC(class_name)                     \
 public:                                                \
  static const CRuntimeClass class##class_name;         \
  CRuntimeClass* GetRuntimeClass() const override;

#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                          \
  const CRuntimeClass class_name::class##class_name = {                         \
      #class_name, static_cast<int>(sizeof(class_name)),                        \
      RUNTIME_CLASS(base_class_name)};                                          \
  CRuntimeClass* class_name::GetRuntimeClass() const {                          \
    return RUNTIME_CLASS(class_name);                                           \
  }

class CObject {
 public:
  static const CRuntimeClass classCObject;
  virtual CRuntimeClass* GetRuntimeClass() const;
  virtual ~CObject() = default;

  BOOL IsKindOf(const CRuntimeClass* pClass) const;

 protected:
  CObject() = default;
  CObject(const CObject&) = default;
  CObject& operator=(const CObject&) = default;
};

// Exceptions and files. Exceptions are thrown as heap pointers and disposed of
// by the catcher with Delete().
class CException : public CObject {
  DECLARE_DYNAMIC(CException)
  void Delete() { delete this; }

 protected:
  CException() = default;
};

class CFileException : public CException {
  DECLARE_DYNAMIC(CFileException)
  enum {
    none,
    genericException,
    fileNotFound,
    badPath,
    tooManyOpenFiles,
    accessDenied,
    invalidFile,
    removeCurrentDir,
    directoryFull,
    badSeek,
    hardIO,
    sharingViolation,
    lockViolation,
    diskFull,
    endOfFile
  };

  explicit CFileException(int cause = none, LONG lOsError = -1)
      : m_cause(cause), m_lOsError(lOsError) {}

  // The cause that an operating-system error code stands for.
  static int OsErrorToException(LONG lOsError);

  int m_cause;
  LONG m_lOsError;
};

class CFile {
 public:
  // Moves a file (also across volumes) without replacing an existing one.
  // Throws a heap-allocated CFileException carrying GetLastError() on failure.
  static void Rename(LPCWSTR lpszOldName, LPCWSTR lpszNewName);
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
  operator HWND() const { return m_hWnd; }

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer);
  BOOL KillTimer(UINT_PTR nIDEvent);
  CMenu* GetSystemMenu(BOOL bRevert) const;
  CWnd* GetDlgItem(int nID) const;
  BOOL EnableWindow(BOOL bEnable = TRUE);

  // Data exchange between the controls and the members: binding controls, and
  // moving values in the saving (TRUE) or showing (FALSE) direction.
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
  CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
      : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

  // Ends the exchange as failed: UpdateData returns FALSE.
  [[noreturn]] void Fail();

  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
};

// Binds the dialog's control `nIDC` to `rControl` the first time; later calls keep it.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);

// Controls.
class CButton : public CWnd {
  DECLARE_DYNAMIC(CButton)
  int GetCheck() const;
  void SetCheck(int nCheck);
};

class CProgressCtrl : public CWnd {
  DECLARE_DYNAMIC(CProgressCtrl)
  int SetPos(int nPos);  // returns the previous position
  int GetPos() const;
  void SetRange(short nLower, short nUpper);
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
  DWORD m_nThreadID = 0;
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
