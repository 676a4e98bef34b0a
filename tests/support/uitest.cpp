// Window-driving helpers for tests and the desk host; see uitest.h.
#include "uitest.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "Owners.h"
#include "testkit.h"

namespace uitest {

void Pump(DWORD ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    const DWORD spent = GetTickCount() - start;
    if (spent >= ms) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - spent, QS_ALLINPUT);
  }
}

bool SourceEnded(const Awaited& awaited) {
  return awaited.source != nullptr && WaitForSingleObject(awaited.source, 0) == WAIT_OBJECT_0;
}

void ReportGivingUp(const Awaited& awaited, DWORD spentMs) {
  if (awaited.what == nullptr) return;
  std::fprintf(stderr, "gave up waiting for %s after %.1f s: %s\n", awaited.what, spentMs / 1000.0,
               SourceEnded(awaited) ? "what would bring it has ended" : "the time-out passed");
  std::fflush(stderr);
}

std::wstring WindowText(HWND hwnd) {
  const int len = GetWindowTextLengthW(hwnd);
  std::wstring text(len + 1, L'\0');
  const int got = GetWindowTextW(hwnd, &text[0], len + 1);
  text.resize(got > 0 ? got : 0);
  return text;
}

std::wstring ControlText(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  return item ? WindowText(item) : std::wstring();
}

std::wstring StoredText(HWND hwnd) {
  wchar_t buffer[1024] = {};
  InternalGetWindowText(hwnd, buffer, 1024);
  return buffer;
}

std::wstring ClassName(HWND hwnd) {
  wchar_t name[256] = {};
  GetClassNameW(hwnd, name, 256);
  return name;
}

namespace {

template <typename Visit>
struct Visitor {
  DWORD processId;
  Visit visit;
};

template <typename Visit>
BOOL CALLBACK VisitIfOfProcess(HWND hwnd, LPARAM param) {
  auto* visitor = reinterpret_cast<Visitor<Visit>*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  return pid != visitor->processId || visitor->visit(hwnd);
}

// Calls `visit` for each top-level window of the process until it answers false.
template <typename Visit>
void ForEachTopLevel(Visit visit, DWORD processId = GetCurrentProcessId()) {
  Visitor<Visit> visitor{processId, visit};
  EnumWindows(VisitIfOfProcess<Visit>, reinterpret_cast<LPARAM>(&visitor));
}

BOOL CALLBACK CollectButtons(HWND child, LPARAM lp) {
  if (ClassName(child) == L"Button") {
    reinterpret_cast<std::vector<int>*>(lp)->push_back(GetDlgCtrlID(child));
  }
  return TRUE;
}

// Waits for `object`, serving only messages sent to the calling thread's windows.
bool WaitServingSent(HANDLE object, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    const DWORD spent = GetTickCount() - start;
    if (spent > timeoutMs) return false;
    const DWORD woke =
        MsgWaitForMultipleObjects(1, &object, FALSE, timeoutMs - spent, QS_SENDMESSAGE);
    if (woke == WAIT_OBJECT_0) return true;
    if (woke != WAIT_OBJECT_0 + 1) return false;
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

// One posted message in which the button presses and releases itself. A press and a
// release posted apart lost clicks under load, on dialogs just opened: a mode cancelled
// between the two (Wine sends WM_CANCELMODE when an X focus change takes the window's
// focus) takes the mouse capture that the release needs, and the release clicks nothing.
bool PostClick(HWND button) { return PostMessageW(button, BM_CLICK, 0, 0) != FALSE; }

// The button whose release the hook below waits for, and the event it sets then; the
// lock keeps to one such click at a time.
std::mutex g_clickLock;
HWND g_releasedButton = nullptr;
HANDLE g_released = nullptr;

LRESULT CALLBACK SeeRelease(int code, WPARAM removal, LPARAM param) {
  const auto* msg = reinterpret_cast<const MSG*>(param);
  if (code == HC_ACTION && removal == PM_REMOVE && msg->hwnd == g_releasedButton &&
      msg->message == BM_CLICK) {
    SetEvent(g_released);
  }
  return CallNextHookEx(nullptr, code, removal, param);
}

}  // namespace

HWND FindTopLevel(const wchar_t* caption, const wchar_t* className, bool visibleOnly) {
  HWND found = nullptr;
  ForEachTopLevel([&](HWND hwnd) {
    if (visibleOnly && !IsWindowVisible(hwnd)) return true;
    if (className && ClassName(hwnd) != className) return true;
    if (caption && StoredText(hwnd) != caption) return true;
    found = hwnd;
    return false;
  });
  return found;
}

HWND WaitForWindowOf(DWORD processId, const wchar_t* className, const wchar_t* caption,
                     DWORD timeoutMs) {
  return WaitForWindowOf(processId, className, caption, Awaited{nullptr, nullptr, timeoutMs});
}

HWND WaitForWindowOf(DWORD processId, const wchar_t* className, const wchar_t* caption,
                     const Awaited& awaited) {
  HWND found = nullptr;
  WaitUntil([&] {
    ForEachTopLevel([&](HWND hwnd) {
      if (!IsWindowVisible(hwnd) || ClassName(hwnd) != className) return true;
      if (caption && StoredText(hwnd) != caption) return true;
      found = hwnd;
      return false;
    }, processId);
    return found != nullptr;
  }, awaited);
  return found;
}

std::vector<HWND> VisibleTopLevels(const wchar_t* className) {
  std::vector<HWND> windows;
  ForEachTopLevel([&](HWND hwnd) {
    if (IsWindowVisible(hwnd) && ClassName(hwnd) == className) windows.push_back(hwnd);
    return true;
  });
  return windows;
}

HWND WaitForWindow(const wchar_t* caption, const wchar_t* className, DWORD timeoutMs) {
  return WaitForWindow(caption, className, Awaited{nullptr, nullptr, timeoutMs});
}

HWND WaitForWindow(const wchar_t* caption, const wchar_t* className, const Awaited& awaited) {
  HWND found = nullptr;
  WaitUntil([&] { return (found = FindTopLevel(caption, className)) != nullptr; }, awaited);
  return found;
}

bool WaitForWindowGone(HWND hwnd, DWORD timeoutMs) {
  return WaitUntil([&] { return !IsWindow(hwnd); }, timeoutMs);
}

bool ClickButton(HWND dialog, int id) {
  const HWND button = GetDlgItem(dialog, id);
  return button != nullptr && PostClick(button);
}

bool ClickAndWaitUntilTaken(HWND dialog, int id, DWORD timeoutMs) {
  const HWND button = GetDlgItem(dialog, id);
  if (button == nullptr) return false;
  const std::lock_guard<std::mutex> oneAtATime(g_clickLock);
  UniqueHandle released(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!released) return false;
  g_releasedButton = button;
  g_released = released.get();
  const HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, SeeRelease, nullptr,
                                       GetWindowThreadProcessId(button, nullptr));
  ScopeExit unhook([&] {
    if (hook != nullptr) UnhookWindowsHookEx(hook);
    g_releasedButton = nullptr;
    g_released = nullptr;
  });
  if (hook == nullptr || !PostClick(button) || !WaitServingSent(released.get(), timeoutMs)) {
    return false;
  }
  // Sent messages reach a thread only where it retrieves messages: after the click's
  // handler, or inside its serving wait.
  DWORD_PTR ignored = 0;
  return SendMessageTimeoutW(dialog, WM_NULL, 0, 0, SMTO_NORMAL, timeoutMs, &ignored) != 0;
}

void PressKey(HWND window, UINT vk) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  HWND target = window;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) && info.hwndFocus) {
    target = info.hwndFocus;
  }
  const UINT scan = MapVirtualKeyW(vk, 0);
  PostMessageW(target, WM_KEYDOWN, vk, 1 | (scan << 16));
  PostMessageW(target, WM_KEYUP, vk, 1 | (scan << 16) | (3u << 30));
}

bool IsMessageBox(HWND hwnd) {
  return ClassName(hwnd) == L"#32770" && GetDlgItem(hwnd, kMessageTextId) != nullptr;
}

MessageBoxSeen ReadMessageBox(HWND box) {
  MessageBoxSeen seen;
  seen.hwnd = box;
  seen.owner = GetWindow(box, GW_OWNER);
  seen.caption = StoredText(box);
  seen.text = StoredText(GetDlgItem(box, kMessageTextId));
  EnumChildWindows(box, CollectButtons, reinterpret_cast<LPARAM>(&seen.buttons));
  return seen;
}

bool WaitForMessageBox(MessageBoxSeen* seen, DWORD timeoutMs) {
  return WaitForMessageBox(seen, Awaited{nullptr, nullptr, timeoutMs});
}

bool WaitForMessageBox(MessageBoxSeen* seen, const Awaited& awaited) {
  HWND found = nullptr;
  if (!WaitUntil([&] {
        ForEachTopLevel([&](HWND hwnd) {
          if (!IsWindowVisible(hwnd) || !IsMessageBox(hwnd)) return true;
          found = hwnd;
          return false;
        });
        return found != nullptr;
      }, awaited)) {
    return false;
  }
  *seen = ReadMessageBox(found);
  return true;
}

bool AnswerMessageBox(MessageBoxSeen* seen, DWORD timeoutMs) {
  return AnswerMessageBox(seen, Awaited{nullptr, nullptr, timeoutMs});
}

bool AnswerMessageBox(MessageBoxSeen* seen, const Awaited& awaited) {
  if (!WaitForMessageBox(seen, awaited)) return false;
  ClickButton(seen->hwnd, IDOK);
  return WaitForWindowGone(seen->hwnd, awaited.timeoutMs);
}

bool SaveScreenshot(HWND hwnd, const std::wstring& path) {
  RECT rc;
  if (!GetWindowRect(hwnd, &rc)) return false;
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  if (w <= 0 || h <= 0) return false;
  const UniqueWindowDc screen = GetWindowDc(nullptr);
  const UniqueDc memory(CreateCompatibleDC(screen.get().dc));
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = w;
  info.biHeight = h;
  info.biPlanes = 1;
  info.biBitCount = 24;
  void* bits = nullptr;
  const UniqueGdiObject dib(CreateDIBSection(screen.get().dc, reinterpret_cast<BITMAPINFO*>(&info),
                                             DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!screen.get().dc || !memory || !dib) return false;
  {
    const UniqueSelection selected = Select(memory.get(), dib.get());
    if (!BitBlt(memory.get(), 0, 0, w, h, screen.get().dc, rc.left, rc.top, SRCCOPY)) return false;
  }
  GdiFlush();
  const DWORD pixels = ((static_cast<DWORD>(w) * 3 + 3) & ~3u) * h;
  BITMAPFILEHEADER head{};
  head.bfType = 0x4D42;
  head.bfOffBits = sizeof head + sizeof info;
  head.bfSize = head.bfOffBits + pixels;
  return testkit::WriteFileBytes(
      path, std::string(reinterpret_cast<const char*>(&head), sizeof head) +
                std::string(reinterpret_cast<const char*>(&info), sizeof info) +
                std::string(static_cast<const char*>(bits), pixels));
}

namespace {

// One entry of the system's list of handles (SystemExtendedHandleInformation).
struct ListedHandle {
  PVOID object;
  ULONG_PTR processId;
  ULONG_PTR value;
  ULONG access;
  USHORT creatorBackTrace;
  USHORT objectType;
  ULONG attributes;
  ULONG reserved;
};
struct ListedHandles {
  ULONG_PTR count;
  ULONG_PTR reserved;
  ListedHandle handles[1];
};
constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);

// The handles of this process in the system's list of every process's handles: one
// query, where a probe of each value costs a server call under Wine (some 0.15 s for the
// range below, twice in every counted run). -1 when the list cannot be had.
int ListedHandleCount() {
  using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  static const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return -1;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ULONG needed = 0;
    const LONG status = query(kSystemExtendedHandleInformation, buffer.data(),
                              static_cast<ULONG>(buffer.size()), &needed);
    if (status == 0) break;
    // Other processes open handles meanwhile: room to spare for the next try.
    if (status != kInfoLengthMismatch || buffer.size() >= (1u << 28)) return -1;
    buffer.resize(std::max<size_t>(needed, buffer.size()) * 2);
  }
  const auto* list = reinterpret_cast<const ListedHandles*>(buffer.data());
  int count = 0;
  for (ULONG_PTR i = 0; i < list->count; ++i) {
    if (list->handles[i].processId == GetCurrentProcessId()) ++count;
  }
  return count;
}

// Valid handle values probed one by one. Handle values are multiples of 4, handed out
// lowest first; a process here holds far fewer than the 8191 this range covers.
int ProbedHandleCount() {
  int count = 0;
  for (ULONG_PTR value = 4; value < 0x8000; value += 4) {
    DWORD flags;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}

}  // namespace

ProcessCounts CountProcessObjects() {
  ProcessCounts counts;
  // Windows first: a thread's first window call sets up handles of its own, which
  // would otherwise be counted only from the second count on. The system's own
  // input-method window comes and goes with a thread's windows.
  ForEachTopLevel([&](HWND hwnd) {
    if (ClassName(hwnd) != L"IME") ++counts.windows;
    return true;
  });
  counts.handles = ListedHandleCount();
  if (counts.handles < 0) counts.handles = ProbedHandleCount();
  counts.threads = static_cast<int>(testkit::ProcessThreads().size());
  return counts;
}

bool WaitForCounts(const ProcessCounts& expected, ProcessCounts* last, DWORD timeoutMs) {
  return WaitUntil([&] { return (*last = CountProcessObjects()) == expected; }, timeoutMs);
}

void PrintTo(const ProcessCounts& c, std::ostream* os) {
  *os << "{handles " << c.handles << ", threads " << c.threads << ", windows " << c.windows
      << "}";
}

}  // namespace uitest
