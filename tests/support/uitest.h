// Driving windows as a user would, for the tests and the desk host alike: find windows,
// click buttons with a posted click, press keys, read texts, read and
// answer message boxes, count what a process holds, save a screenshot. Every wait of
// the tests' helpers pumps the calling thread's messages instead of sleeping, so windows
// of the calling thread stay responsive.
#pragma once

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

namespace uitest {

// Default time-out for waits: generous, since Wine under Xvfb can be slow to start.
constexpr DWORD kWaitMs = 15000;

// Pumps the calling thread's messages for about `ms` milliseconds.
void Pump(DWORD ms);

// What a wait is for, named in the line it writes to standard error when it gives up,
// and the thread or process that would bring it (`source`, a handle signalled at its
// end; not owned). Once the source has ended, what has not come can no longer come: the
// wait takes one last look, after the messages the source posted, and gives up at once.
// The time-out is left for a source that hangs, or for a wait without one.
struct Awaited {
  const char* what = nullptr;  // null: the wait gives up without a line
  HANDLE source = nullptr;
  DWORD timeoutMs = kWaitMs;
};

// Whether the source of `awaited` has ended.
bool SourceEnded(const Awaited& awaited);
// Writes "gave up waiting for WHAT after N s: WHY" to standard error, when it has a what.
void ReportGivingUp(const Awaited& awaited, DWORD spentMs);

// Waits until `ready()` holds, pumping messages; false once the source has ended
// without it, or after the time-out.
template <typename Pred>
bool WaitUntil(Pred ready, const Awaited& awaited) {
  const DWORD start = GetTickCount();
  while (!ready()) {
    const bool ended = SourceEnded(awaited);
    if (ended) Pump(0);  // what it posted before its end
    if (ended && ready()) return true;
    if (ended || GetTickCount() - start > awaited.timeoutMs) {
      ReportGivingUp(awaited, GetTickCount() - start);
      return false;
    }
    Pump(10);
  }
  return true;
}

// Waits until `ready()` holds, pumping messages; false after `timeoutMs`.
template <typename Pred>
bool WaitUntil(Pred ready, DWORD timeoutMs = kWaitMs) {
  return WaitUntil(ready, Awaited{nullptr, nullptr, timeoutMs});
}

// A visible or hidden top-level window of this process whose caption and class match.
// A null `className` matches any class. Returns null when none is there.
HWND FindTopLevel(const wchar_t* caption, const wchar_t* className = nullptr,
                  bool visibleOnly = true);

// A visible top-level window of the process `processId` whose class matches and whose
// caption does too (a null `caption` matches any), waited for; null after `timeoutMs`.
HWND WaitForWindowOf(DWORD processId, const wchar_t* className, const wchar_t* caption = nullptr,
                     DWORD timeoutMs = kWaitMs);
HWND WaitForWindowOf(DWORD processId, const wchar_t* className, const wchar_t* caption,
                     const Awaited& awaited);

// The visible top-level windows of this process of class `className`, in z-order.
std::vector<HWND> VisibleTopLevels(const wchar_t* className);

// Waits for FindTopLevel to find the window.
HWND WaitForWindow(const wchar_t* caption, const wchar_t* className = nullptr,
                   DWORD timeoutMs = kWaitMs);
HWND WaitForWindow(const wchar_t* caption, const wchar_t* className, const Awaited& awaited);

// Waits until `hwnd` is no longer a window.
bool WaitForWindowGone(HWND hwnd, DWORD timeoutMs = kWaitMs);

// The text through WM_GETTEXT, as the control itself answers it.
std::wstring WindowText(HWND hwnd);
std::wstring ControlText(HWND dialog, int id);
// The text the system keeps for the window (its caption, a static's or a button's
// text), read without a message: the window's thread may be busy or waiting for the
// very window the caller is about to answer.
std::wstring StoredText(HWND hwnd);
std::wstring ClassName(HWND hwnd);

// Clicks the button `id` of `dialog` as a user does: posted to it (BM_CLICK, the
// button's own press and release), so the click reaches the dialog only where its
// thread takes messages from its queue, never through a wait that serves sent messages
// alone, and a handler that opens a modal window does not block the caller. False when there is no such button or the click cannot be posted.
bool ClickButton(HWND dialog, int id);

// Clicks as ClickButton does and returns once the click has been taken: a hook on the
// dialog's thread sees the click leave the queue, and a message sent after that is
// answered only once the click's handler has returned or has reached a wait that still
// serves sent messages (as the progress dialog's Cancel does while it waits for the
// worker). Meanwhile the caller serves messages sent to its own windows. False when
// that did not happen within `timeoutMs`. One such click at a time in a process.
bool ClickAndWaitUntilTaken(HWND dialog, int id, DWORD timeoutMs = kWaitMs);

// Presses and releases `vk` in the window that has the keyboard focus on the
// thread of `window` (or in `window` itself when that thread has no focus),
// through the thread's message queue so its message loop sees the key.
void PressKey(HWND window, UINT vk);

// The static control that holds a message box's text carries this id.
constexpr int kMessageTextId = 0xFFFF;

// A message box as the user sees it.
struct MessageBoxSeen {
  HWND hwnd = nullptr;
  HWND owner = nullptr;
  std::wstring caption;
  std::wstring text;
  std::vector<int> buttons;  // ids of the push buttons, in z-order
};

// Whether `hwnd` is a dialog (class #32770) with a message text.
bool IsMessageBox(HWND hwnd);
// Reads what a message box shows, without a message to its thread.
MessageBoxSeen ReadMessageBox(HWND box);

// Waits for a message box of this process.
bool WaitForMessageBox(MessageBoxSeen* seen, DWORD timeoutMs = kWaitMs);
bool WaitForMessageBox(MessageBoxSeen* seen, const Awaited& awaited);

// Reads a message box, presses its OK button and waits for it to go.
bool AnswerMessageBox(MessageBoxSeen* seen, DWORD timeoutMs = kWaitMs);
bool AnswerMessageBox(MessageBoxSeen* seen, const Awaited& awaited);

// Saves the window's pixels, as on the screen, to a bottom-up 24-bit BMP file.
bool SaveScreenshot(HWND hwnd, const std::wstring& path);

// What a process holds, for leak checks: Wine answers 0 to the system's own counters,
// so this counts the process's entries in the system's list of handles (each valid
// handle value probed, where that list cannot be had), its threads and its top-level
// windows itself.
struct ProcessCounts {
  int handles = 0;
  int threads = 0;
  int windows = 0;
  bool operator==(const ProcessCounts& o) const {
    return handles == o.handles && threads == o.threads && windows == o.windows;
  }
};
ProcessCounts CountProcessObjects();

// Waits until the counts equal `expected`, for leak checks: a thread that has just ended
// may still release what it held for a moment. `last` receives the final counts.
bool WaitForCounts(const ProcessCounts& expected, ProcessCounts* last,
                   DWORD timeoutMs = kWaitMs);
void PrintTo(const ProcessCounts& c, std::ostream* os);

}  // namespace uitest
