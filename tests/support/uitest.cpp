// Window-driving helpers for tests; see uitest.h.
#include "uitest.h"

#include <tlhelp32.h>

#include <cstdio>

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

std::wstring ClassName(HWND hwnd) {
  wchar_t name[256] = {};
  GetClassNameW(hwnd, name, 256);
  return name;
}

namespace {

struct FindArgs {
  const wchar_t* caption;
  const wchar_t* className;
  bool visibleOnly;
  HWND found;
};

BOOL CALLBACK FindProc(HWND hwnd, LPARAM lp) {
  auto* args = reinterpret_cast<FindArgs*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != GetCurrentProcessId()) return TRUE;
  if (args->visibleOnly && !IsWindowVisible(hwnd)) return TRUE;
  if (args->className && ClassName(hwnd) != args->className) return TRUE;
  if (args->caption && WindowText(hwnd) != args->caption) return TRUE;
  args->found = hwnd;
  return FALSE;
}

// The static control that holds a message box's text carries this id.
constexpr int kMessageTextId = 0xFFFF;

struct BoxArgs {
  HWND found;
};

BOOL CALLBACK BoxProc(HWND hwnd, LPARAM lp) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != GetCurrentProcessId() || !IsWindowVisible(hwnd)) return TRUE;
  if (ClassName(hwnd) != L"#32770" || !GetDlgItem(hwnd, kMessageTextId)) return TRUE;
  reinterpret_cast<BoxArgs*>(lp)->found = hwnd;
  return FALSE;
}

BOOL CALLBACK CollectButtons(HWND child, LPARAM lp) {
  if (ClassName(child) == L"Button") {
    reinterpret_cast<std::vector<int>*>(lp)->push_back(GetDlgCtrlID(child));
  }
  return TRUE;
}

BOOL CALLBACK CountWindow(HWND hwnd, LPARAM lp) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  // The system's own input-method window comes and goes with a thread's windows.
  if (pid == GetCurrentProcessId() && ClassName(hwnd) != L"IME") ++*reinterpret_cast<int*>(lp);
  return TRUE;
}

}  // namespace

HWND FindTopLevel(const wchar_t* caption, const wchar_t* className, bool visibleOnly) {
  FindArgs args{caption, className, visibleOnly, nullptr};
  EnumWindows(FindProc, reinterpret_cast<LPARAM>(&args));
  return args.found;
}

HWND WaitForWindow(const wchar_t* caption, const wchar_t* className, DWORD timeoutMs) {
  HWND found = nullptr;
  WaitUntil([&] { return (found = FindTopLevel(caption, className)) != nullptr; }, timeoutMs);
  return found;
}

bool WaitForWindowGone(HWND hwnd, DWORD timeoutMs) {
  return WaitUntil([&] { return !IsWindow(hwnd); }, timeoutMs);
}

void ClickButton(HWND dialog, int id) {
  HWND button = GetDlgItem(dialog, id);
  PostMessageW(button ? button : dialog, BM_CLICK, 0, 0);
}

bool ClickAndWaitUntilTaken(HWND dialog, int id, DWORD timeoutMs) {
  HWND button = GetDlgItem(dialog, id);
  if (!button || !SendNotifyMessageW(button, BM_CLICK, 0, 0)) return false;
  // Sent messages reach a thread in the order they were sent, and only where it
  // retrieves messages: after the click's handler, or inside its serving wait.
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

bool WaitForMessageBox(MessageBoxSeen* seen, DWORD timeoutMs) {
  BoxArgs args{nullptr};
  if (!WaitUntil([&] {
        EnumWindows(BoxProc, reinterpret_cast<LPARAM>(&args));
        return args.found != nullptr;
      }, timeoutMs)) {
    return false;
  }
  seen->hwnd = args.found;
  seen->owner = GetWindow(args.found, GW_OWNER);
  seen->caption = WindowText(args.found);
  seen->text = ControlText(args.found, kMessageTextId);
  seen->buttons.clear();
  EnumChildWindows(args.found, CollectButtons, reinterpret_cast<LPARAM>(&seen->buttons));
  return true;
}

bool AnswerMessageBox(MessageBoxSeen* seen, DWORD timeoutMs) {
  if (!WaitForMessageBox(seen, timeoutMs)) return false;
  ClickButton(seen->hwnd, IDOK);
  return WaitForWindowGone(seen->hwnd, timeoutMs);
}

bool SaveScreenshot(HWND hwnd, const std::wstring& path) {
  RECT rc;
  if (!GetWindowRect(hwnd, &rc)) return false;
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  if (w <= 0 || h <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = false;
  if (dib) {
    HGDIOBJ old = SelectObject(mem, dib);
    BitBlt(mem, 0, 0, w, h, screen, rc.left, rc.top, SRCCOPY);
    SelectObject(mem, old);
    GdiFlush();
    const DWORD stride = ((w * 3) + 3) & ~3u;
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
    fh.bfSize = fh.bfOffBits + stride * h;
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (f) {
      ok = fwrite(&fh, sizeof fh, 1, f) == 1 &&
           fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f) == 1 &&
           fwrite(bits, stride * h, 1, f) == 1;
      ok = (fclose(f) == 0) && ok;
    }
    DeleteObject(dib);
  }
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return ok;
}

ProcessCounts CountProcessObjects() {
  ProcessCounts counts;
  // Windows first: a thread's first window call sets up handles of its own, which
  // would otherwise be counted only from the second count on.
  EnumWindows(CountWindow, reinterpret_cast<LPARAM>(&counts.windows));
  // Handle values are multiples of 4, handed out lowest first; a test process holds far
  // fewer than the 8191 this range covers.
  for (ULONG_PTR value = 4; value < 0x8000; value += 4) {
    DWORD flags;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++counts.handles;
  }
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap != INVALID_HANDLE_VALUE) {
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    for (BOOL more = Thread32First(snap, &te); more; more = Thread32Next(snap, &te)) {
      if (te.th32OwnerProcessID == GetCurrentProcessId()) ++counts.threads;
    }
    CloseHandle(snap);
  }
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
