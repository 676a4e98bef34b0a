// Answers the split-method dialog, follows and cancels the progress dialog, and
// presses OK in every message box, all from outside, through posted clicks and
// queries of the controls.
#include "Answerer.h"

#include <commctrl.h>

#include <vector>

#include "Output.h"
#include "resource.h"
#include "uitest.h"

namespace {

// A dialog is answered once it has painted itself, as a user would at the earliest.
// When screenshots are taken it also stays this long first, so that what the screen
// shows has caught up with the painting.
constexpr DWORD kSettleMs = 100;
constexpr DWORD kPollMs = 10;
constexpr UINT kQueryMs = 200;
// How long the progress dialog may take to take a Cancel click.
constexpr DWORD kTakenMs = 30000;

// The other thread may be busy; a query that gets no answer in time reports `fallback`.
LRESULT Query(HWND hwnd, UINT msg, LRESULT fallback) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(hwnd, msg, 0, 0, SMTO_NORMAL, kQueryMs, &result)) return fallback;
  return static_cast<LRESULT>(result);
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
  m_thread.reset(CreateThread(nullptr, 0, ThreadProc, this, 0, &m_threadId));
  m_watchdog.reset(CreateThread(nullptr, 0, WatchdogProc, this, 0, nullptr));
}

Answerer::~Answerer() {
  SetEvent(m_stop.get());
  if (m_thread) WaitForSingleObject(m_thread.get(), INFINITE);
  if (m_watchdog) WaitForSingleObject(m_watchdog.get(), INFINITE);
}

DWORD WINAPI Answerer::ThreadProc(LPVOID self) {
  static_cast<Answerer*>(self)->Run();
  return 0;
}

void Answerer::Run() {
  while (WaitForSingleObject(m_stop.get(), kPollMs) == WAIT_TIMEOUT) Scan();
}

// Ends the desk when the run takes far too long. Uses no heap and ends the process
// without running its clean-up: a run that hangs may hang holding the heap's lock.
DWORD WINAPI Answerer::WatchdogProc(LPVOID param) {
  auto* self = static_cast<Answerer*>(param);
  if (WaitForSingleObject(self->m_stop.get(), self->m_options.timeoutMs) != WAIT_TIMEOUT) {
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
  // The split-method dialog opens while the progress dialog, on another thread, takes the
  // foreground; the foreground comes back to the dialog at once, but Wine here sends it no
  // WM_NCACTIVATE then, as it stayed its thread's active window all along, and its
  // caption stays drawn inactive. The foreground window is drawn as the active window it
  // is, as the user sees it.
  if (GetForegroundWindow() == hwnd) {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(hwnd, WM_NCACTIVATE, TRUE, 0, SMTO_NORMAL, kQueryMs, &ignored);
    Sleep(kSettleMs);
  }
  wchar_t name[64];
  wsprintfW(name, L"\\%02d-%s.bmp", ++m_screenshotCount, what);
  const std::wstring path = m_options.screenshotFolder + name;
  if (uitest::SaveScreenshot(hwnd, path)) PrintLine(L"screenshot: " + path);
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

  // The plug-in's dialogs are told by their controls; their static texts carry the
  // message text's id too, so they are looked for before the message boxes.
  for (HWND dialog : uitest::VisibleTopLevels(L"#32770")) {
    if (GetDlgItem(dialog, IDC_SPLIT_LARGER) != nullptr) {
      AnswerSplitMethod(dialog);
    } else if (GetDlgItem(dialog, IDC_PROGRESS_BAR) != nullptr) {
      FollowProgress(dialog);
    } else if (uitest::IsMessageBox(dialog)) {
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
    uitest::ClickButton(dialog, IDCANCEL);
  } else {
    const LRESULT wanted = m_options.answer == SplitAnswer::Larger ? BST_CHECKED
                                                                   : BST_UNCHECKED;
    HWND box = GetDlgItem(dialog, IDC_SPLIT_LARGER);
    const LRESULT state = Query(box, BM_GETCHECK, -1);
    if (state == -1) return;  // busy; ask again at the next scan
    if ((state & 3) != wanted) {
      // One click toggles the box; OK follows once the box shows the answer.
      if (!m_splitBoxClicked) uitest::ClickButton(dialog, IDC_SPLIT_LARGER);
      m_splitBoxClicked = true;
      return;
    }
    if (m_splitBoxClicked) Screenshot(dialog, L"split-method-ticked");
    uitest::ClickButton(dialog, IDOK);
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
  const LRESULT pos = Query(GetDlgItem(dialog, IDC_PROGRESS_BAR), PBM_GETPOS, m_progressPos);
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
    const bool taken = uitest::ClickAndWaitUntilTaken(dialog, IDCANCEL, kTakenMs);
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
  const uitest::MessageBoxSeen seenBox = uitest::ReadMessageBox(box);
  PrintLine(std::wstring(L"message box [") + ownerName + L"] " + seenBox.caption + L": " +
            seenBox.text);
  Screenshot(box, L"message");
  uitest::ClickButton(box, IDOK);
}
