// The desk host: a window listing the files of one folder, from which a person runs
// the plug-in's command on the selected files, and an unattended mode that runs it on
// given items, answers the plug-in's windows and reports what happened on stdout.
//
//   desk.exe [--plugin DLL] [--folder DIR]
//   desk.exe --plugin DLL --folder DIR --run ITEM... [--answer centre|larger|cancel]
//            [--cancel-after N] [--timeout SECONDS] [--timing] [--screenshots DIR]
//            [--unload-during-run] [--temp DIR] [--hook DLL] [--warm-up ITEM]
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Answerer.h"
#include "Output.h"
#include "Owners.h"
#include "PluginHost.h"
#include "testkit.h"
#include "uitest.h"

namespace {

constexpr int kUsageStatus = 1;
constexpr int kNoPluginStatus = 3;

constexpr int kListId = 100;
constexpr int kIconId = 101;
constexpr int kCommandButtonId = 102;
constexpr int kCommandMenuId = 200;
constexpr int kRefreshMenuId = 201;
constexpr UINT WM_APP_RUN = WM_APP + 1;

// The plug-in's threads must end this long after the run's F5.
constexpr DWORD kThreadsEndMs = 15000;
// While a run is on, the desk looks this often whether its F5 can still come.
constexpr UINT_PTR kRunWatchTimer = 1;
constexpr UINT kRunWatchMs = 100;

struct Options {
  std::wstring plugin;
  std::wstring folder;
  bool unattended = false;
  std::vector<std::wstring> items;
  // A document run on first, in its own folder and the same process, so that what a
  // first run sets up once per process is there before the run that is counted.
  std::wstring warmUp;
  AnswerOptions answers;
  bool timing = false;
  // Frees the plug-in as soon as the command has started, as a host may at any time.
  bool unloadDuringRun = false;
  std::wstring temp;  // the temporary folder for the run; empty: the process's own
  // A library handed the plug-in's module once it is loaded (a test's fault plan).
  std::wstring hook;
};

std::wstring FullPath(const std::wstring& path) {
  wchar_t full[MAX_PATH] = {};
  if (GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr) == 0) return path;
  std::wstring result = full;
  while (result.size() > 3 && (result.back() == L'\\' || result.back() == L'/')) {
    result.pop_back();
  }
  return result;
}

bool ParseNumber(const std::wstring& text, int* value) {
  if (text.empty() || text.size() > 9) return false;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
  }
  *value = std::stoi(text);
  return true;
}

// Returns an empty string on success, else what was wrong.
std::wstring ParseOptions(const std::vector<std::wstring>& args, Options* options) {
  options->plugin = testkit::ProgramFolder() + L"\\Twinleaf.dll";
  options->folder = L".";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::wstring& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == L"--run") {
      options->unattended = true;
      while (i + 1 < args.size() && args[i + 1].rfind(L"--", 0) != 0) {
        options->items.push_back(args[++i]);
      }
    } else if (arg == L"--timing") {
      options->timing = true;
    } else if (arg == L"--unload-during-run") {
      options->unloadDuringRun = true;
    } else if (!hasValue) {
      return L"unknown option or missing value: " + arg;
    } else if (arg == L"--plugin") {
      options->plugin = args[++i];
    } else if (arg == L"--folder") {
      options->folder = args[++i];
    } else if (arg == L"--answer") {
      const std::wstring& a = args[++i];
      if (a == L"centre") {
        options->answers.answer = SplitAnswer::Centre;
      } else if (a == L"larger") {
        options->answers.answer = SplitAnswer::Larger;
      } else if (a == L"cancel") {
        options->answers.answer = SplitAnswer::Cancel;
      } else {
        return L"--answer takes centre, larger or cancel";
      }
    } else if (arg == L"--cancel-after") {
      if (!ParseNumber(args[++i], &options->answers.cancelAfter)) {
        return L"--cancel-after takes a number";
      }
    } else if (arg == L"--timeout") {
      int seconds = 0;
      if (!ParseNumber(args[++i], &seconds) || seconds == 0) {
        return L"--timeout takes a number of seconds";
      }
      options->answers.timeoutMs = static_cast<DWORD>(seconds) * 1000;
    } else if (arg == L"--screenshots") {
      options->answers.screenshotFolder = FullPath(args[++i]);
    } else if (arg == L"--temp") {
      options->temp = FullPath(args[++i]);
    } else if (arg == L"--hook") {
      options->hook = FullPath(args[++i]);
    } else if (arg == L"--warm-up") {
      options->warmUp = FullPath(args[++i]);
    } else {
      return L"unknown option: " + arg;
    }
  }
  if (!options->warmUp.empty() && options->unloadDuringRun) {
    return L"--warm-up needs the plug-in loaded after it: not with --unload-during-run";
  }
  options->folder = FullPath(options->folder);
  return L"";
}

// Loads `path` and calls its HookModule export with the plug-in's module; the library
// stays loaded for the life of the process.
bool HookPlugin(const std::wstring& path, HMODULE plugin) {
  const HMODULE hook = LoadLibraryW(path.c_str());
  using HookModule = int(WINAPI*)(HMODULE);
  const auto call =
      hook ? reinterpret_cast<HookModule>(reinterpret_cast<void*>(GetProcAddress(hook, "HookModule")))
           : nullptr;
  if (call == nullptr) {
    PrintLine(L"cannot use hook: " + path + L" (error " + std::to_wstring(GetLastError()) + L")");
    return false;
  }
  PrintLine(L"hook: " + path + L": " + std::to_wstring(call(plugin)));
  return true;
}

std::set<DWORD> ProcessThreads() {
  const std::vector<DWORD> ids = testkit::ProcessThreads();
  return std::set<DWORD>(ids.begin(), ids.end());
}

// Waits for `thread` while dispatching this thread's messages, since the plug-in's
// threads send to the desk window (enabling it again, for one) on their way out.
bool WaitPumping(HANDLE thread, DWORD deadline) {
  for (;;) {
    const DWORD now = GetTickCount();
    if (static_cast<LONG>(deadline - now) <= 0) return false;
    const DWORD r = MsgWaitForMultipleObjects(1, &thread, FALSE, deadline - now, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) return true;
    if (r != WAIT_OBJECT_0 + 1) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        return false;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

std::wstring IconSize(HICON icon) {
  if (icon == nullptr) return L"none";
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return L"unreadable";
  const UniqueGdiObject colour(info.hbmColor);
  const UniqueGdiObject mask(info.hbmMask);
  BITMAP bitmap{};
  GetObjectW(colour ? colour.get() : mask.get(), sizeof bitmap, &bitmap);
  int height = bitmap.bmHeight;
  if (!colour) height /= 2;  // a monochrome icon stacks mask and image
  return std::to_wstring(bitmap.bmWidth) + L"x" + std::to_wstring(height);
}

class Desk {
 public:
  Desk(const Options& options, PluginLibrary* plugin)
      : m_options(options), m_plugin(plugin) {}

  bool Create(HINSTANCE instance);
  int Run();

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  void RegisterCommand();
  void Layout();
  void Refresh();
  void RunSelected();
  void RunUnattended();
  int Execute(const std::vector<std::wstring>& items, const std::wstring& folder);
  void OnRefreshKey();
  // Waits, pumping messages, until the threads started since the last run began have
  // ended; false after a generous time.
  bool WaitForRunThreads();
  // Whether every thread started since the last run began has ended.
  bool RunThreadsEnded() const;
  // Ends the desk when the run's F5 can no longer come: the run's threads post it just
  // before they end, so once they have all ended without it, nothing else will.
  void WatchRun();
  void Finish(int status);

  const Options& m_options;
  PluginLibrary* m_plugin;  // not owned; null when the plug-in is not used
  HWND m_hwnd = nullptr;
  HWND m_list = nullptr;
  HWND m_icon = nullptr;
  HWND m_button = nullptr;
  // The plug-in's icons; kept for the desk's life, as the plug-in hands them over.
  HICON m_largeIcon = nullptr;
  HICON m_smallIcon = nullptr;
  std::wstring m_commandName;
  std::unique_ptr<Answerer> m_answerer;
  bool m_runPending = false;
  bool m_warmUpPending = false;
  DWORD m_runStart = 0;
  std::set<DWORD> m_threadsBeforeRun;
  uitest::ProcessCounts m_objectsBeforeRun;
  int m_status = 0;
};

bool Desk::Create(HINSTANCE instance) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = L"TwinleafDesk";
  RegisterClassW(&wc);

  HMENU menu = CreateMenu();
  HMENU view = CreatePopupMenu();
  AppendMenuW(view, MF_STRING, kRefreshMenuId, L"最新の情報に更新\tF5");
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(view), L"表示");

  const std::wstring caption = L"Desk - " + m_options.folder;
  m_hwnd = CreateWindowExW(0, wc.lpszClassName, caption.c_str(), WS_OVERLAPPEDWINDOW,
                           40, 40, 640, 480, nullptr, menu, instance, this);
  if (m_hwnd == nullptr) return false;
  const HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  m_list = CreateWindowExW(WS_EX_CLIENTEDGE, L"LISTBOX", nullptr,
                           WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | LBS_EXTENDEDSEL |
                               LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
                           0, 0, 0, 0, m_hwnd, reinterpret_cast<HMENU>(kListId), instance,
                           nullptr);
  m_icon = CreateWindowExW(0, L"STATIC", nullptr, WS_CHILD | WS_VISIBLE | SS_ICON, 0, 0, 32,
                           32, m_hwnd, reinterpret_cast<HMENU>(kIconId), instance, nullptr);
  m_button = CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP |
                                                    BS_PUSHBUTTON | WS_DISABLED,
                             0, 0, 0, 0, m_hwnd, reinterpret_cast<HMENU>(kCommandButtonId),
                             instance, nullptr);
  SendMessageW(m_list, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  SendMessageW(m_button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  if (m_plugin != nullptr) RegisterCommand();
  Layout();
  Refresh();
  ShowWindow(m_hwnd, SW_SHOW);
  UpdateWindow(m_hwnd);
  SetFocus(m_list);
  return true;
}

// Asks the plug-in for its command's name and icons and offers the command in the
// menu and as a button.
void Desk::RegisterCommand() {
  const PluginExports& plugin = m_plugin->Exports();
  PrintLine(L"initialize: " + std::to_wstring(plugin.initialize(0)));
  const std::string name = EnumerateCommandName(plugin);
  // The plug-in hands over its name in Shift-JIS, whatever the machine's code page.
  m_commandName = WideFromCodePage(name, 932);
  PrintLine(L"command: " + m_commandName + L" (" + std::to_wstring(name.size() + 1) +
            L" bytes)");
  m_largeIcon = plugin.getCommandIcon(0, 1);
  m_smallIcon = plugin.getCommandIcon(0, 0);
  PrintLine(L"icon large: " + IconSize(m_largeIcon));
  PrintLine(L"icon small: " + IconSize(m_smallIcon));
  const int executable = plugin.executable(0, 1);
  PrintLine(L"executable: " + std::to_wstring(executable));

  SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_largeIcon));
  SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon));
  SendMessageW(m_icon, STM_SETICON, reinterpret_cast<WPARAM>(m_largeIcon), 0);
  SetWindowTextW(m_button, m_commandName.c_str());
  EnableWindow(m_button, executable != 0);

  HMENU menu = GetMenu(m_hwnd);
  HMENU commands = CreatePopupMenu();
  AppendMenuW(commands, MF_STRING | (executable != 0 ? 0 : MF_GRAYED), kCommandMenuId,
              m_commandName.c_str());
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(commands), L"コマンド");
  DrawMenuBar(m_hwnd);
}

void Desk::Layout() {
  RECT rc;
  GetClientRect(m_hwnd, &rc);
  MoveWindow(m_icon, 8, 8, 32, 32, TRUE);
  MoveWindow(m_button, 48, 10, 180, 28, TRUE);
  MoveWindow(m_list, 8, 48, std::max(0L, rc.right - 16), std::max(0L, rc.bottom - 56), TRUE);
}

void Desk::Refresh() {
  SendMessageW(m_list, LB_RESETCONTENT, 0, 0);
  for (const std::wstring& name : testkit::ListFolder(m_options.folder)) {
    SendMessageW(m_list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
  }
}

int Desk::Execute(const std::vector<std::wstring>& items, const std::wstring& folder) {
  const CommandRecord record(items, folder, m_hwnd);
  m_objectsBeforeRun = uitest::CountProcessObjects();
  m_threadsBeforeRun = ProcessThreads();
  m_runStart = GetTickCount();
  const int result = m_plugin->Exports().executeCommand(record.Get());
  PrintLine(L"result: " + std::to_wstring(result));
  return result;
}

// A person's run: the selected entries, with their full paths.
void Desk::RunSelected() {
  if (m_plugin == nullptr || m_runPending) return;
  const int count = static_cast<int>(SendMessageW(m_list, LB_GETSELCOUNT, 0, 0));
  std::vector<int> selected(std::max(count, 0));
  if (count > 0) {
    SendMessageW(m_list, LB_GETSELITEMS, count, reinterpret_cast<LPARAM>(selected.data()));
  }
  std::vector<std::wstring> items;
  for (int index : selected) {
    const int length = static_cast<int>(SendMessageW(m_list, LB_GETTEXTLEN, index, 0));
    std::wstring name(std::max(length, 0) + 1, L'\0');
    SendMessageW(m_list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(name.data()));
    name.resize(std::max(length, 0));
    items.push_back(m_options.folder + L"\\" + name);
  }
  m_runPending = Execute(items, m_options.folder) == 1;
}

void Desk::RunUnattended() {
  m_answerer->SetWaitingFor(L"the command's result");
  const std::wstring& warmUp = m_options.warmUp;
  const size_t slash = warmUp.find_last_of(L'\\');
  const int result = m_warmUpPending
                         ? Execute({warmUp.substr(slash + 1)}, warmUp.substr(0, slash))
                         : Execute(m_options.items, m_options.folder);
  if (result != 1) {
    Finish(0);
    return;
  }
  m_runPending = true;
  SetTimer(m_hwnd, kRunWatchTimer, kRunWatchMs, nullptr);
  if (m_options.unloadDuringRun) {
    const PluginExports& plugin = m_plugin->Exports();
    PrintLine(L"can finalize: " + std::to_wstring(plugin.canFinalize(0)));
    PrintLine(L"finalize: " + std::to_wstring(plugin.finalize(0)));
    m_plugin->Unload();
    PrintLine(L"unloaded");
  }
  m_answerer->SetWaitingFor(L"the F5 keydown");
}

void Desk::OnRefreshKey() {
  PrintLine(L"F5");
  Refresh();
  if (!m_runPending) return;
  m_runPending = false;
  const DWORD elapsed = GetTickCount() - m_runStart;
  if (!m_options.unattended) return;

  // The run ends when the plug-in's threads have: they post F5 just before their end.
  m_answerer->SetWaitingFor(L"the plug-in's threads to end");
  if (!WaitForRunThreads()) {
    PrintLine(L"timed out waiting for the plug-in's threads to end");
    Finish(kTimedOutStatus);
    return;
  }
  if (m_options.timing) PrintLine(L"elapsed ms: " + std::to_wstring(elapsed));
  const uitest::ProcessCounts after = uitest::CountProcessObjects();
  PrintLine(std::wstring(m_warmUpPending ? L"left by the warm-up run" : L"left by the run") +
            L": handles " + std::to_wstring(after.handles - m_objectsBeforeRun.handles) +
            L", windows " + std::to_wstring(after.windows - m_objectsBeforeRun.windows) +
            L", threads " + std::to_wstring(after.threads - m_objectsBeforeRun.threads));
  if (m_warmUpPending) {
    m_warmUpPending = false;
    PostMessageW(m_hwnd, WM_APP_RUN, 0, 0);
    return;
  }
  if (m_options.unloadDuringRun) {
    // The run's threads held the library while they ran; with them gone, so is it.
    const bool mapped = GetModuleHandleW(m_options.plugin.c_str()) != nullptr;
    PrintLine(std::wstring(L"plug-in after the run: ") + (mapped ? L"loaded" : L"unloaded"));
  }
  // The list was filled anew by the refresh: the window and its controls are painted
  // now, so the picture shows the folder as it is after the run.
  RedrawWindow(m_hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  GdiFlush();
  m_answerer->Screenshot(m_hwnd, L"desk");
  Finish(0);
}

bool Desk::RunThreadsEnded() const {
  for (DWORD id : ProcessThreads()) {
    if (m_threadsBeforeRun.count(id) != 0 || id == GetCurrentThreadId()) continue;
    const UniqueHandle thread(OpenThread(SYNCHRONIZE, FALSE, id));
    if (thread && WaitForSingleObject(thread.get(), 0) != WAIT_OBJECT_0) return false;
  }
  return true;
}

void Desk::WatchRun() {
  if (!m_runPending) {
    KillTimer(m_hwnd, kRunWatchTimer);
    return;
  }
  if (!RunThreadsEnded()) return;
  // An F5 posted before the threads' end is in the queue now (posted messages come out
  // before the timer's): it is taken next.
  MSG key;
  if (PeekMessageW(&key, m_hwnd, WM_KEYDOWN, WM_KEYDOWN, PM_NOREMOVE) && key.wParam == VK_F5) {
    return;
  }
  KillTimer(m_hwnd, kRunWatchTimer);
  PrintLine(L"gave up waiting for the F5 keydown: the plug-in's threads have ended without it");
  Finish(kNoRefreshStatus);
}

bool Desk::WaitForRunThreads() {
  if (m_threadsBeforeRun.empty()) return true;  // no run was started
  const DWORD deadline = GetTickCount() + kThreadsEndMs;
  for (DWORD id : ProcessThreads()) {
    if (m_threadsBeforeRun.count(id) != 0 || id == GetCurrentThreadId()) continue;
    const UniqueHandle thread(OpenThread(SYNCHRONIZE, FALSE, id));
    if (thread && !WaitPumping(thread.get(), deadline)) return false;
  }
  return true;
}

void Desk::Finish(int status) {
  m_status = status;
  PostQuitMessage(status);
}

LRESULT CALLBACK Desk::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* desk = static_cast<Desk*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    desk->m_hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(desk));
  }
  auto* desk = reinterpret_cast<Desk*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (desk == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  return desk->Handle(msg, wp, lp);
}

LRESULT Desk::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      if (m_list != nullptr) Layout();
      return 0;
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case kCommandButtonId:
        case kCommandMenuId:
          RunSelected();
          return 0;
        case kRefreshMenuId:
          OnRefreshKey();
          return 0;
      }
      break;
    case WM_KEYDOWN:
      if (wp == VK_F5) {
        OnRefreshKey();
        return 0;
      }
      break;
    case WM_APP_RUN:
      RunUnattended();
      return 0;
    case WM_TIMER:
      if (wp == kRunWatchTimer) {
        WatchRun();
        return 0;
      }
      break;
    case WM_CLOSE:
      if (m_runPending) return 0;  // the run's windows are the plug-in's to close
      DestroyWindow(m_hwnd);
      return 0;
    case WM_DESTROY:
      SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
      PostQuitMessage(m_status);
      return 0;
  }
  return DefWindowProcW(m_hwnd, msg, wp, lp);
}

int Desk::Run() {
  if (m_options.unattended) {
    m_answerer = std::make_unique<Answerer>(m_options.answers, m_hwnd);
    m_warmUpPending = !m_options.warmUp.empty();
    PostMessageW(m_hwnd, WM_APP_RUN, 0, 0);
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // F5 pressed in the list refreshes the desk as well.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_F5 && msg.hwnd != m_hwnd &&
        GetParent(msg.hwnd) == m_hwnd) {
      OnRefreshKey();
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The plug-in is freed after this: none of its threads may still be running then.
  if (!m_options.unattended) WaitForRunThreads();
  m_answerer.reset();
  if (IsWindow(m_hwnd)) DestroyWindow(m_hwnd);
  return m_status;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  LocalFree(argv);

  Options options;
  const std::wstring problem = ParseOptions(args, &options);
  if (!problem.empty()) {
    PrintLine(L"desk: " + problem);
    PrintLine(L"usage: desk.exe [--plugin DLL] [--folder DIR] [--run ITEM... "
              L"[--answer centre|larger|cancel] [--cancel-after N] [--timeout SECONDS] "
              L"[--timing] [--screenshots DIR] [--unload-during-run] [--temp DIR] [--hook DLL] "
              L"[--warm-up ITEM]]");
    return kUsageStatus;
  }
  // The temporary folder is read from these at every call, the plug-in's included.
  if (!options.temp.empty()) {
    SetEnvironmentVariableW(L"TMP", options.temp.c_str());
    SetEnvironmentVariableW(L"TEMP", options.temp.c_str());
  }

  PluginLibrary plugin;
  PrintLine(L"plug-in: " + options.plugin);
  const bool loaded = plugin.Load(options.plugin);
  if (!loaded && options.unattended) return kNoPluginStatus;
  if (!loaded) PrintLine(L"the plug-in is not used");
  if (loaded && !options.hook.empty() && !HookPlugin(options.hook, plugin.Module())) {
    return kNoPluginStatus;
  }

  int status = 0;
  {
    Desk desk(options, loaded ? &plugin : nullptr);
    if (!desk.Create(instance)) return kUsageStatus;
    status = desk.Run();
  }
  if (plugin.IsLoaded() && plugin.Exports().canFinalize(0) != 0) plugin.Exports().finalize(0);
  return status;
}
