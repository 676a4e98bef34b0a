// Test support for driving windows as a user would: find windows, click buttons,
// press keys, read texts, answer message boxes, count what a process holds, save
// a screenshot. Every wait pumps the calling thread's messages instead of sleeping,
// so windows of the calling thread stay responsive.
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

// Waits until `ready()` holds, pumping messages; false after `timeoutMs`.
template <typename Pred>
bool WaitUntil(Pred ready, DWORD timeoutMs = kWaitMs) {
  const DWORD start = GetTickCount();
  while (!ready()) {
    if (GetTickCount() - start > timeoutMs) return false;
    Pump(10);
  }
  return true;
}

// A visible or hidden top-level window of this process whose caption and class match.
// A null `className` matches any class. Returns null when none is there.
HWND FindTopLevel(const wchar_t* caption, const wchar_t* className = nullptr,
                  bool visibleOnly = true);

// Waits for FindTopLevel to find the window.
HWND WaitForWindow(const wchar_t* caption, const wchar_t* className = nullptr,
                   DWORD timeoutMs = kWaitMs);

// Waits until `hwnd` is no longer a window.
bool WaitForWindowGone(HWND hwnd, DWORD timeoutMs = kWaitMs);

std::wstring WindowText(HWND hwnd);
std::wstring ControlText(HWND dialog, int id);
std::wstring ClassName(HWND hwnd);

// Clicks the button `id` of `dialog` as a user would: BM_CLICK, posted so that a
// handler that opens a modal window does not block the caller.
void ClickButton(HWND dialog, int id);

// Clicks the button `id` of a dialog on another thread and returns once the click has
// been taken: its handler has returned, or has reached a wait that still serves sent
// messages (as the progress dialog's Cancel does while it waits for the worker). The
// click is sent without waiting for it, and a message sent behind it can only be
// answered then. False when no answer came within `timeoutMs`.
bool ClickAndWaitUntilTaken(HWND dialog, int id, DWORD timeoutMs = kWaitMs);

// Presses and releases `vk` in the window that has the keyboard focus on the
// thread of `window` (or in `window` itself when that thread has no focus),
// through the thread's message queue so its message loop sees the key.
void PressKey(HWND window, UINT vk);

// A message box as the user sees it.
struct MessageBoxSeen {
  HWND hwnd = nullptr;
  HWND owner = nullptr;
  std::wstring caption;
  std::wstring text;
  std::vector<int> buttons;  // ids of the push buttons, in z-order
};

// Waits for a message box (dialog class #32770 with a message text) of this process.
bool WaitForMessageBox(MessageBoxSeen* seen, DWORD timeoutMs = kWaitMs);

// Reads a message box, presses its OK button and waits for it to go.
bool AnswerMessageBox(MessageBoxSeen* seen, DWORD timeoutMs = kWaitMs);

// Saves the window's pixels, as on the screen, to a 24-bit BMP file.
bool SaveScreenshot(HWND hwnd, const std::wstring& path);

// What a process holds, for leak checks: Wine answers 0 to the system's own counters,
// so this counts valid handle values, threads and top-level windows itself.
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
