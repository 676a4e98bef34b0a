// Answers the split-method dialog, follows and cancels the progress dialog, and
// presses OK in every message box, all from outside, through posted clicks and
// queries of the controls.
#include "Answerer.h"

#include <commctrl.h>

#include <vector>

#include "Output.h"
#include "Screenshot.h"

namespace {

// Captions and control ids of the plug-in's dialogs, as a user reads them.
const wchar_t kSplitMethodCaption[] = L"分割方法選択";
const wchar_t kProgressCaption[] = L"分割処理中";
constexpr int kSplitLargerBox = 21001;
constexpr int kProgressBar = 21000;
constexpr int kMessageTextId = 0xFFFF;

// A dialog is answered once it has painted itself, as a user would at the earliest.
// When screenshots are taken it also stays this long first, so that what the screen
// shows has caught up with the painting.
constexpr DWORD kSettleMs = 100;
constexpr DWORD kPollMs = 10;
constexpr UINT kQueryMs = 200;

// Read without sending a message: the window's thread may be waiting for the very
// window this thread is about to answer.
std::wstring Text(HWND hwnd) {
  wchar_t buffer[1024] = {};
  InternalGetWindowText(hwnd, buffer, 1024);
  return buffer;
}

std::wstring Class(HWND hwnd) {
  wchar_t buffer[64] = {};
  GetClassNameW(hwnd, buffer, 64);
  return buffer;
}

// The other thread may be busy; a query that gets no answer in time reports `fallback`.
LRESULT Query(HWND hwnd, UINT msg, LRESULT fallback) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(hwnd, msg, 0, 0, SMTO_NORMAL, kQueryMs, &result)) return fallback;
  return static_cast<LRESULT>(result);
}

void Click(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  PostMessageW(button != nullptr ? button : dialog, BM_CLICK, 0, 0);
}

// The button whose release the hook below waits for, and the event it sets then; only
// the answering thread clicks so, one click at a time.
HWND g_releasedButton = nullptr;
HANDLE g_released = nullptr;

LRESULT CALLBACK SeeRelease(int code, WPARAM removal, LPARAM param) {
  const auto* msg = reinterpret_cast<const MSG*>(param);
  if (code == HC_ACTION && removal == PM_REMOVE && msg->hwnd == g_releasedButton &&
      msg->message == WM_LBUTTONUP) {
    SetEvent(g_released);
  }
  return CallNextHookEx(nullptr, code, removal, param);
}

// Clicks as a user does, with the mouse's press and release posted to the button, so the
// click reaches the dialog only where its thread takes input from its queue. Returns once
// the click has been taken: a hook on the dialog's thread sees the release leave the
// queue, and a message sent after that is answered only once the click's handler has
// returned or waits serving sent messages (Cancel waits so for the worker). False when
// that did not happen in time.
constexpr DWORD kTakenMs = 30000;
bool ClickAndWaitUntilTaken(HWND dialog, int id) {
  const HWND button = GetDlgItem(dialog, id);
  if (button == nullptr) return false;
  UniqueHandle released(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!released) return false;
  g_releasedButton = button;
  g_released = released.Get();
  const HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, SeeRelease, nullptr,
                                       GetWindowThreadProcessId(button, nullptr));
  RECT rc{};
  GetClientRect(button, &rc);
  const LPARAM centre = MAKELPARAM((rc.right - rc.left) / 2, (rc.bottom - rc.top) / 2);
  bool taken = hook != nullptr && PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, centre) &&
               PostMessageW(button, WM_LBUTTONUP, 0, centre) &&
               WaitForSingleObject(released.Get(), kTakenMs) == WAIT_OBJECT_0;
  if (taken) {
    DWORD_PTR ignored = 0;
    taken = SendMessageTimeoutW(dialog, WM_NULL, 0, 0, SMTO_NORMAL, kTakenMs, &ignored) != 0;
  }
  if (hook != nullptr) UnhookWindowsHookEx(hook);
  g_releasedButton = nullptr;
  g_released = nullptr;
  return taken;
}

BOOL CALLBACK CollectDialogs(HWND hwnd, LPARAM param) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == GetCurrentProcessId() && IsWindowVisible(hwnd) && Class(hwnd) == L"#32770") {
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
  }
  return TRUE;
}

BOOL CALLBACK FindUnpainted(HWND hwnd, LPARAM param) {
  if (GetUpdateRect(hwnd, nullptr, FALSE)) {
    *reinterpret_cast<bool*>(param) = true;
    return FALSE;
  }
  return TRUE;
}

// True when neither the window nor any of its controls still waits to be painted.
bool Painted(HWND window) {
  bool unpainted = GetUpdateRect(window, nullptr, FALSE) != FALSE;
  if (!unpainted) EnumChildWindows(window, FindUnpainted, reinterpret_cast<LPARAM>(&unpainted));
  return !unpainted;
}

const wchar_t* AnswerName(SplitAnswer answer) {
  switch (answer) {
    case SplitAnswer::Centre: return L"centre";
    case SplitAnswer::Larger: return L"larger";
    case SplitAnswer::Cancel: return L"cancel";
  }
  return L"";
}

}  // namespace

Answerer::Answerer(const AnswerOptions& options, HWND deskWindow)
    : m_options(options), m_desk(deskWindow),
      m_stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  m_thread = UniqueHandle(CreateThread(nullptr, 0, ThreadProc, this, 0, &m_threadId));
  m_watchdog = UniqueHandle(CreateThread(nullptr, 0, WatchdogProc, this, 0, nullptr));
}

Answerer::~Answerer() {
  SetEvent(m_stop.Get());
  if (m_thread) WaitForSingleObject(m_thread.Get(), INFINITE);
  if (m_watchdog) WaitForSingleObject(m_watchdog.Get(), INFINITE);
}

DWORD WINAPI Answerer::ThreadProc(LPVOID self) {
  static_cast<Answerer*>(self)->Run();
  return 0;
}

void Answerer::Run() {
  while (WaitForSingleObject(m_stop.Get(), kPollMs) == WAIT_TIMEOUT) Scan();
}

// Ends the desk when the run takes far too long. Uses no heap and ends the process
// without running its clean-up: a run that hangs may hang holding the heap's lock.
DWORD WINAPI Answerer::WatchdogProc(LPVOID param) {
  auto* self = static_cast<Answerer*>(param);
  if (WaitForSingleObject(self->m_stop.Get(), self->m_options.timeoutMs) != WAIT_TIMEOUT) {
    return 0;
  }
  wchar_t line[256];
  wsprintfW(line, L"timed out after %u s waiting for %s\n", self->m_options.timeoutMs / 1000,
            self->m_waitingFor.load());
  char utf8[1024];
  const int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8, sizeof utf8, nullptr,
                                       nullptr);
  DWORD written = 0;
  if (size > 1) WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), utf8, size - 1, &written, nullptr);
  TerminateProcess(GetCurrentProcess(), kTimedOutStatus);
  return 0;
}

void Answerer::Screenshot(HWND hwnd, const wchar_t* what) {
  if (m_options.screenshotFolder.empty()) return;
  wchar_t name[64];
  wsprintfW(name, L"\\%02d-%s.bmp", ++m_screenshotCount, what);
  const std::wstring path = m_options.screenshotFolder + name;
  if (SaveWindowBitmap(hwnd, path)) PrintLine(L"screenshot: " + path);
}

bool Answerer::Settled(HWND window, DWORD seenAt) const {
  if (!m_options.screenshotFolder.empty() && GetTickCount() - seenAt < kSettleMs) return false;
  return Painted(window);
}

void Answerer::Scan() {
  if (m_progressDialog != nullptr && !IsWindow(m_progressDialog)) {
    PrintLine(L"progress dialog closed after " + std::to_wstring(m_progressMoves) +
              L" moves");
    m_progressDialog = nullptr;
  }
  if (m_splitDialog != nullptr && !IsWindow(m_splitDialog)) m_splitDialog = nullptr;
  for (auto it = m_boxesSeen.begin(); it != m_boxesSeen.end();) {
    it = IsWindow(it->first) ? std::next(it) : m_boxesSeen.erase(it);
  }

  std::vector<HWND> dialogs;
  EnumWindows(CollectDialogs, reinterpret_cast<LPARAM>(&dialogs));
  for (HWND dialog : dialogs) {
    const std::wstring caption = Text(dialog);
    if (caption == kSplitMethodCaption) {
      AnswerSplitMethod(dialog);
    } else if (caption == kProgressCaption) {
      FollowProgress(dialog);
    } else if (GetDlgItem(dialog, kMessageTextId) != nullptr) {
      AnswerMessageBox(dialog);
    }
  }
}

void Answerer::AnswerSplitMethod(HWND dialog) {
  if (dialog != m_splitDialog) {
    m_splitDialog = dialog;
    m_splitSeenAt = GetTickCount();
    m_splitAnswered = false;
    m_splitBoxClicked = false;
    m_splitShotAsOpened = false;
    PrintLine(L"split-method dialog shown");
    return;
  }
  if (m_splitAnswered || !Settled(dialog, m_splitSeenAt)) return;
  // The dialog as it opens, before any answer; a ticked box gets a picture of its own.
  if (!m_splitShotAsOpened) {
    m_splitShotAsOpened = true;
    Screenshot(dialog, L"split-method");
  }
  if (m_options.answer == SplitAnswer::Cancel) {
    Click(dialog, IDCANCEL);
  } else {
    const LRESULT wanted = m_options.answer == SplitAnswer::Larger ? BST_CHECKED
                                                                   : BST_UNCHECKED;
    HWND box = GetDlgItem(dialog, kSplitLargerBox);
    const LRESULT state = Query(box, BM_GETCHECK, -1);
    if (state == -1) return;  // busy; ask again at the next scan
    if ((state & 3) != wanted) {
      // One click toggles the box; OK follows once the box shows the answer.
      if (!m_splitBoxClicked) Click(dialog, kSplitLargerBox);
      m_splitBoxClicked = true;
      return;
    }
    if (m_splitBoxClicked) Screenshot(dialog, L"split-method-ticked");
    Click(dialog, IDOK);
  }
  m_splitAnswered = true;
  PrintLine(std::wstring(L"split-method dialog answered: ") + AnswerName(m_options.answer));
}

void Answerer::FollowProgress(HWND dialog) {
  if (dialog != m_progressDialog) {
    m_progressDialog = dialog;
    m_progressPos = 0;
    m_progressMoves = 0;
    m_cancelPressed = false;
    m_progressShot = false;
    PrintLine(L"progress dialog shown");
  }
  const LRESULT pos = Query(GetDlgItem(dialog, kProgressBar), PBM_GETPOS, m_progressPos);
  if (pos != m_progressPos) {
    m_progressPos = static_cast<int>(pos);
    ++m_progressMoves;
    if (!m_progressShot) {
      m_progressShot = true;
      Screenshot(dialog, L"progress");
    }
  }
  if (m_options.cancelAfter >= 0 && !m_cancelPressed && m_splitAnswered &&
      m_progressMoves >= m_options.cancelAfter && IsWindowEnabled(dialog)) {
    m_cancelPressed = true;
    // Printed once the dialog has taken the press, so a reader of the line knows the
    // run has been asked to stop.
    const bool taken = ClickAndWaitUntilTaken(dialog, IDCANCEL);
    PrintLine(L"progress dialog: Cancel pressed after " + std::to_wstring(m_progressMoves) +
              (taken ? L" moves" : L" moves, not taken yet"));
  }
}

void Answerer::AnswerMessageBox(HWND box) {
  auto seen = m_boxesSeen.find(box);
  if (seen == m_boxesSeen.end()) {
    m_boxesSeen[box] = {GetTickCount(), false};
    return;
  }
  if (seen->second.answered || !Settled(box, seen->second.seenAt)) return;
  seen->second.answered = true;
  const HWND owner = GetWindow(box, GW_OWNER);
  const wchar_t* ownerName = owner == nullptr              ? L"none"
                             : owner == m_desk             ? L"desk"
                             : owner == m_progressDialog   ? L"progress"
                                                           : L"other";
  PrintLine(std::wstring(L"message box [") + ownerName + L"] " + Text(box) + L": " +
            Text(GetDlgItem(box, kMessageTextId)));
  Screenshot(box, L"message");
  Click(box, IDOK);
}
