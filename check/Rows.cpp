// The check's rows, as tables of checks: the plug-in itself, the temporary folder as the
// plug-in takes it, and for each folder the making of a document there as the plug-in
// makes its output (through the product's own move), also ended from outside at each of
// the move's steps. Every file the check makes carries a name of its own with a unique
// token, is created new, and is removed again; a name it cannot remove is reported.
#include "Rows.h"

#include <afxwin.h>
#include <objbase.h>
#include <softpub.h>
#include <tlhelp32.h>
#include <wintrust.h>

#include <cstring>
#include <set>

#include "Owners.h"
#include "Texts.h"
#include "WorkCopyPaths.h"
#include "WorkFiles.h"
#include "WorkFolder.h"

namespace tc = texts::check;

namespace {

// ---- The seam of the move: counts its system calls, and ends the process at one.

// What the move's calls showed, and where the child ends itself. One move runs at a time
// in this program, so the one record serves it.
struct Seam {
  int calls = 0;
  int endAt = 0;  // the call to end at, counted from 1; 0 for none
  bool endBefore = false;
  bool otherVolume = false;  // the rename answered that the volumes differ
  bool linkTried = false;
  bool linked = false;
};
Seam g_seam;

// The exit code of a child that ended itself at its step.
constexpr UINT kEndedExitCode = 0xE7D;

void EndAt(bool before) {
  if (g_seam.endAt == g_seam.calls && g_seam.endBefore == before) {
    TerminateProcess(GetCurrentProcess(), kEndedExitCode);
    for (;;) Sleep(INFINITE);
  }
}

// Each wrapper: the count, an end before the call, the real call, an end after it, and
// the call's own last error kept for the move.
template <typename Call>
BOOL Counted(Call call) {
  ++g_seam.calls;
  EndAt(true);
  const BOOL result = call();
  const DWORD error = GetLastError();
  EndAt(false);
  SetLastError(error);
  return result;
}

BOOL WINAPI SeamMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
  return Counted([&] {
    const BOOL moved = MoveFileExW(from, to, flags);
    if (!moved && GetLastError() == ERROR_NOT_SAME_DEVICE) g_seam.otherVolume = true;
    return moved;
  });
}

BOOL WINAPI SeamWrite(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written,
                      LPOVERLAPPED overlapped) {
  return Counted([&] { return WriteFile(file, bytes, size, written, overlapped); });
}

BOOL WINAPI SeamSetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info,
                               DWORD size) {
  return Counted([&] { return SetFileInformationByHandle(file, kind, info, size); });
}

BOOL WINAPI SeamLink(LPCWSTR link, LPCWSTR existing, LPSECURITY_ATTRIBUTES security) {
  return Counted([&] {
    g_seam.linkTried = true;
    const BOOL made = CreateHardLinkW(link, existing, security);
    if (made) g_seam.linked = true;
    return made;
  });
}

MoveCalls SeamCalls() {
  MoveCalls calls;
  calls.moveFileEx = SeamMove;
  calls.writeFile = SeamWrite;
  calls.setFileInformation = SeamSetInformation;
  calls.createHardLink = SeamLink;
  return calls;
}

// The product's move through the seam: 0, or the code it failed with.
DWORD Move(const std::wstring& workFile, const std::wstring& output) {
  try {
    MoveToOutput(workFile, output, SeamCalls());
  } catch (CFileException* error) {
    const DWORD code = static_cast<DWORD>(error->m_lOsError);
    error->Delete();
    return code != 0 ? code : ERROR_GEN_FAILURE;
  }
  return 0;
}

// ---- Small helpers.

Row Holds(const wchar_t* item, std::wstring detail) {
  return {item, Verdict::kHolds, 0, std::move(detail)};
}

Row Fails(const wchar_t* item, DWORD code, std::wstring detail) {
  return {item, Verdict::kFails, code, std::move(detail)};
}

Row NotChecked(const wchar_t* item) { return {item, Verdict::kNotChecked, 0, tc::kNotChecked}; }

std::wstring Number(unsigned long long n) { return std::to_wstring(n); }

// The plug-in's own message for a move that failed with `code`.
std::wstring MoveFailedText(DWORD code) {
  return std::wstring(texts::kMoveFailedBeforeCode) + Number(code) + texts::kMoveFailedEnd;
}

// A token no user's file name holds: 32 hexadecimal digits of a new GUID.
std::wstring UniqueToken() {
  GUID guid = {};
  CoCreateGuid(&guid);
  wchar_t text[40];
  wsprintfW(text, L"%08lx%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x", guid.Data1, guid.Data2,
            guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
            guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

std::string FileBytes(const std::wstring& path) {
  const UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
  if (!file) return std::string();
  std::string bytes;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    bytes.append(buffer, read);
  }
  return bytes;
}

// The names in `folder` (files and folders, "." and ".." left out).
std::set<std::wstring> Listing(const std::wstring& folder) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW found;
  const UniqueFind search(FindFirstFileW((folder + L"\\*").c_str(), &found));
  if (!search) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.insert(name);
  } while (FindNextFileW(search.get(), &found));
  return names;
}

// ---- What the checks share.

struct Context {
  std::wstring dllPath;
  std::wstring checkProgram;
  std::wstring token;
  std::string document;  // the bytes of every work file, naming the token

  WorkFolder work;
  WorkFolderFault fault = WorkFolderFault::kNone;
  bool pluginLoaded = false;
  bool tempUsable = false;
  std::wstring workFile;  // the check's own file in the temporary folder
  int nextOutput = 1;     // the next output candidate's number

  std::vector<std::wstring> notRemoved;
};

// Removes a file the check made, unless a link now stands under its name (never written
// or removed through). A virus scanner may hold a new file for a moment: a refused
// removal is tried again for up to two seconds. False, with the name recorded, when it
// stays.
bool RemoveOwn(Context& c, const std::wstring& path) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND) {
      return true;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      break;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    }
    if (DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    Sleep(100);
  }
  c.notRemoved.push_back(path);
  return false;
}

// The check's work file in the temporary folder, made through its narrow path as the
// plug-in makes its work copy, created new. 0, or the error of the call that failed.
DWORD MakeWorkFile(Context& c) {
  if (GetFileAttributesW(c.workFile.c_str()) != INVALID_FILE_ATTRIBUTES) return 0;
  const std::string narrow = ToSystemCodePage(c.workFile);
  UniqueFile file(CreateFileA(narrow.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return GetLastError();
  DWORD written = 0;
  const BOOL wrote = WriteFile(file.get(), c.document.data(),
                               static_cast<DWORD>(c.document.size()), &written, nullptr);
  const DWORD error = GetLastError();
  file.reset();
  if (wrote && written == c.document.size()) return 0;
  RemoveOwn(c, c.workFile);
  return wrote ? ERROR_DISK_FULL : error;
}

// ---- The plug-in.

using EnumerateCommands = int(WINAPI*)(char* buffer, int bufferSize, int* requiredSize);
using GetCommandIcon = HICON(WINAPI*)(int, int large);

template <typename Function>
Function Export(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The plug-in loaded as a desk loads it, the libraries it needs looked for beside it
// first.
UniqueModule LoadPlugin(const std::wstring& path) {
  return UniqueModule(LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

int IconWidth(HICON icon) {
  ICONINFO info = {};
  if (!GetIconInfo(icon, &info)) return 0;
  const UniqueGdiObject mask(info.hbmMask), colour(info.hbmColor);
  BITMAP bitmap = {};
  if (!GetObjectW(info.hbmMask, sizeof(bitmap), &bitmap)) return 0;
  return bitmap.bmWidth;
}

// The desk's registration calls: the command's name (asked for its size first, then
// read) and its two icons.
Row Register(HMODULE module) {
  const wchar_t* item = tc::kRegistration;
  const char* names[] = {"_PLG_EnumerateCommands@12", "_PLG_GetCommandIcon@8"};
  for (const char* name : names) {
    if (!GetProcAddress(module, name)) {
      std::wstring wide(name, name + std::strlen(name));
      return Fails(item, ERROR_PROC_NOT_FOUND, tc::kMissingExport + wide);
    }
  }
  const auto enumerate = Export<EnumerateCommands>(module, names[0]);
  const auto icon = Export<GetCommandIcon>(module, names[1]);

  constexpr char kExpected[] = SJIS_COMMAND_NAME;
  char probe[1] = {};
  int required = 0;
  const int probed = enumerate(probe, 0, &required);
  std::string name(required > 0 && required < 1024 ? required : 0, '\0');
  int again = 0;
  const bool named = probed == 0 && !name.empty() &&
                     enumerate(name.data(), required, &again) == 1 &&
                     name.size() == sizeof(kExpected) &&
                     std::memcmp(name.data(), kExpected, sizeof(kExpected)) == 0;
  wchar_t shown[64] = L"";
  MultiByteToWideChar(932, 0, name.c_str(), -1, shown, 64);
  if (!named) return Fails(item, kCodeWrongAnswer, tc::kWrongName + std::wstring(shown));

  const HICON small = icon(0, 0);
  const HICON large = icon(0, 1);
  const bool iconsRight = small && large && IconWidth(small) == 16 &&
                          IconWidth(large) == GetSystemMetrics(SM_CXICON);
  // The small icon is the caller's to destroy; the large one is the system's shared one.
  if (small) DestroyIcon(small);
  if (!iconsRight) return Fails(item, kCodeWrongAnswer, tc::kNoIcon);
  return Holds(item, tc::kCommandName + std::wstring(shown) + tc::kIcons);
}

Row CheckLoad(Context& c) {
  UniqueModule plugin = LoadPlugin(c.dllPath);
  if (!plugin) return Fails(tc::kLoad, GetLastError(), c.dllPath + tc::kNotLoaded);
  c.pluginLoaded = true;
  return Holds(tc::kLoad, c.dllPath);
}

Row CheckRegistration(Context& c) {
  if (!c.pluginLoaded) return NotChecked(tc::kRegistration);
  const UniqueModule plugin = LoadPlugin(c.dllPath);
  if (!plugin) return Fails(tc::kRegistration, GetLastError(), c.dllPath + tc::kNotLoaded);
  return Register(plugin.get());
}

struct Counts {
  int handles = 0, threads = 0, windows = 0;
  bool operator==(const Counts& o) const {
    return handles == o.handles && threads == o.threads && windows == o.windows;
  }
};

BOOL CALLBACK CountWindow(HWND window, LPARAM counts) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == GetCurrentProcessId()) ++reinterpret_cast<Counts*>(counts)->windows;
  return TRUE;
}

// What the process holds: its top-level windows, its handles (valid handle values probed,
// since a count of handles is not answered everywhere) and its threads.
Counts CountProcess() {
  Counts counts;
  EnumWindows(CountWindow, reinterpret_cast<LPARAM>(&counts));
  for (ULONG_PTR value = 4; value < 0x8000; value += 4) {
    DWORD flags;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++counts.handles;
  }
  const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  if (snapshot && Thread32First(snapshot.get(), &entry)) {
    do {
      if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++counts.threads;
    } while (Thread32Next(snapshot.get(), &entry));
  }
  return counts;
}

// Load, registration and unload, over and over: what one cycle leaves shows as growth.
// The load and registration rows were the warm-up that a first load in a process needs.
Row CheckUnload(Context& c) {
  const wchar_t* item = tc::kUnload;
  if (!c.pluginLoaded) return NotChecked(item);
  constexpr int kCycles = 5;
  const Counts before = CountProcess();
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    UniqueModule plugin = LoadPlugin(c.dllPath);
    if (!plugin) return Fails(item, GetLastError(), c.dllPath + tc::kNotLoaded);
    Register(plugin.get());
    plugin.reset();
    if (GetModuleHandleW(c.dllPath.c_str())) return Fails(item, kCodeLeftBehind, tc::kStillMapped);
  }
  // A thread that a DLL ends as it unloads may take a moment to be gone.
  Counts after = CountProcess();
  for (int wait = 0; wait < 40 && !(after == before); ++wait) {
    Sleep(50);
    after = CountProcess();
  }
  if (after == before) return Holds(item, tc::kNothingLeft);
  const auto more = [](int a, int b) { return (a > b ? L"+" : L"") + std::to_wstring(a - b); };
  return Fails(item, kCodeLeftBehind,
               tc::kLeft + std::wstring(tc::kHandles) + more(after.handles, before.handles) +
                   tc::kThreads + more(after.threads, before.threads) + tc::kWindows +
                   more(after.windows, before.windows));
}

Row CheckVersion(Context& c) {
  const wchar_t* item = tc::kVersion;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(c.dllPath.c_str(), &ignored);
  if (size == 0) return Fails(item, GetLastError(), tc::kNoVersion);
  std::vector<char> info(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoW(c.dllPath.c_str(), 0, size, info.data()) ||
      !VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
      length < sizeof(*fixed)) {
    return Fails(item, ERROR_RESOURCE_TYPE_NOT_FOUND, tc::kNoVersion);
  }
  const std::wstring version = Number(HIWORD(fixed->dwFileVersionMS)) + L"." +
                               Number(LOWORD(fixed->dwFileVersionMS)) + L"." +
                               Number(HIWORD(fixed->dwFileVersionLS));
  if (version != TWINLEAF_VERSION) {
    return Fails(item, kCodeOtherVersion,
                 tc::kOtherVersion + std::wstring(TWINLEAF_VERSION) + L", DLL " + version);
  }
  return Holds(item, version);
}

// The system's own trust check, on the file alone: no window, and no revocation lookup
// over the network, so that a PC without one answers at once.
Row CheckSignature(Context& c) {
  const wchar_t* item = tc::kSignature;
  WINTRUST_FILE_INFO file = {};
  file.cbStruct = sizeof(file);
  file.pcwszFilePath = c.dllPath.c_str();
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  const DWORD code = static_cast<DWORD>(status);
  if (status == ERROR_SUCCESS) return Holds(item, tc::kSigned);
  if (code == static_cast<DWORD>(TRUST_E_NOSIGNATURE)) {
    // Not signed is how the package comes unless signing was asked for: said, not failed.
    return {item, Verdict::kHolds, code, tc::kUnsigned};
  }
  return Fails(item, code, tc::kUntrusted);
}

// ---- The temporary folder, as the plug-in takes it.

Row CheckTempLength(Context& c) {
  const wchar_t* item = tc::kTempLength;
  c.fault = TakeWorkFolder(ToSystemCodePage, &c.work);
  // The folder as the system gives it, however long, for the row to show.
  std::vector<wchar_t> folder(32768);
  const DWORD length = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  if (length == 0) {
    return Fails(item, GetLastError(), std::wstring(tc::kNoTempFolder) + tc::kPluginShows +
                                           texts::kTempFolderFailed);
  }
  const std::wstring path(folder.data(), length);
  const std::wstring detail = path + L"  " + Number(ToSystemCodePage(path).size()) +
                              tc::kBytes + Number(kMaxTempFolderLength) + tc::kBytesEnd;
  if (c.fault == WorkFolderFault::kNotTaken || c.fault == WorkFolderFault::kTooLong) {
    return Fails(item, ERROR_FILENAME_EXCED_RANGE,
                 detail + tc::kPluginShows + texts::kTempFolderFailed);
  }
  return Holds(item, detail);
}

Row CheckTempCodePage(Context& c) {
  const wchar_t* item = tc::kTempCodePage;
  if (c.fault == WorkFolderFault::kNotTaken || c.fault == WorkFolderFault::kTooLong) {
    return NotChecked(item);
  }
  const std::wstring codePage = tc::kInCodePage + Number(GetACP());
  if (c.fault == WorkFolderFault::kNotConverted) {
    return Fails(item, ERROR_NO_UNICODE_TRANSLATION,
                 codePage + tc::kChangedInCodePage + tc::kPluginShows + texts::kCopyFailed);
  }
  return Holds(item, codePage + tc::kSameInCodePage);
}

Row CheckTempWritable(Context& c) {
  const wchar_t* item = tc::kTempWritable;
  if (c.fault != WorkFolderFault::kNone) return NotChecked(item);
  // No longer than the plug-in's own work image's name, so it fits wherever those do.
  c.workFile = WorkFilePath(c.work.folder, L"tlc" + c.token.substr(0, 12) + L".tmp");
  const DWORD error = MakeWorkFile(c);
  if (error != 0) {
    return Fails(item, error, std::wstring(tc::kNotWritable) + tc::kPluginShows + texts::kCopyFailed);
  }
  c.tempUsable = true;
  return Holds(item, tc::kWritable);
}

Row CheckTempIdentity(Context& c) {
  const wchar_t* item = tc::kTempIdentity;
  if (!c.tempUsable) return NotChecked(item);
  const std::wstring name = LockNameOfFolder(c.work.folder.c_str());
  if (name.empty()) {
    c.tempUsable = false;
    return Fails(item, GetLastError(),
                 std::wstring(tc::kNoIdentity) + tc::kPluginShows + texts::kTempFolderFailed);
  }
  return Holds(item, tc::kLockName + name);
}

struct Check {
  Row (*run)(Context& c);
};
// In the order they run: each may take what an earlier one found.
const Check kPluginAndTempChecks[] = {
    {CheckLoad},         {CheckRegistration}, {CheckUnload},       {CheckVersion},
    {CheckSignature},    {CheckTempLength},   {CheckTempCodePage}, {CheckTempWritable},
    {CheckTempIdentity},
};

// ---- Each folder: a document made there as the plug-in makes its output.

struct FolderRun {
  std::wstring folder;
  int steps = 0;  // system calls the move made, when it made the document
  bool made = false;
};

// The row's item, after the folder it is about.
std::wstring FolderItem(const FolderRun& f, const wchar_t* item) { return f.folder + L"  " + item; }

std::wstring NextOutput(Context& c, const FolderRun& f) {
  return OutputCandidate(f.folder, L"twinleaf-check-" + c.token, L".xdw", c.nextOutput++);
}

Row CheckMake(Context& c, FolderRun& f) {
  const wchar_t* item = tc::kMake;
  Row row{FolderItem(f, item), Verdict::kHolds, 0, L""};
  const auto fails = [&](DWORD code, std::wstring detail) {
    row.verdict = Verdict::kFails;
    row.code = code;
    row.detail = std::move(detail);
    return row;
  };
  if (!c.tempUsable) {
    row.verdict = Verdict::kNotChecked;
    row.detail = tc::kNotChecked;
    return row;
  }
  // The folder as the desk would give it, and a document's path in it, as the plug-in
  // refuses or takes them.
  const std::wstring source = SourcePath(f.folder, L"twinleaf-check-" + c.token + L".xdw");
  if (!UsableFolder(f.folder) || !SameInSystemCodePage(ToSystemCodePage(source), source)) {
    return fails(ERROR_INVALID_NAME,
                 std::wstring(tc::kFolderRefused) + tc::kPluginShows + texts::kCopyFailed);
  }
  const DWORD made = MakeWorkFile(c);
  if (made != 0) return fails(made, std::wstring(tc::kNotWritable) + tc::kPluginShows + texts::kCopyFailed);
  const std::wstring output = NextOutput(c, f);
  g_seam = Seam();
  const DWORD moved = Move(c.workFile, output);
  const Seam seen = g_seam;
  if (moved != 0) return fails(moved, std::wstring(tc::kNotMoved) + tc::kPluginShows + MoveFailedText(moved));
  const bool whole = FileBytes(output) == c.document;
  RemoveOwn(c, output);
  if (!whole) return fails(kCodeNotWhole, tc::kNotWhole);
  f.steps = seen.calls;
  f.made = true;
  row.detail = !seen.otherVolume ? tc::kSameVolume
               : seen.linked     ? tc::kOtherVolumeLinks
                                 : tc::kOtherVolumeNoLinks;
  return row;
}

// One child run of the move, ended before or after its `step`-th call. Empty when it left
// nothing or the whole document; otherwise the names it left. The check's own files among
// them are removed.
DWORD EndOneMove(Context& c, const FolderRun& f, int step, bool before,
                 std::vector<std::wstring>* left) {
  const DWORD made = MakeWorkFile(c);
  if (made != 0) return made;
  const std::wstring output = NextOutput(c, f);
  const std::set<std::wstring> earlier = Listing(f.folder);
  std::wstring command = L"\"" + c.checkProgram + L"\" " + kEndAtOption + L" " +
                         Number(step) + (before ? L" before" : L" after") + L" \"" +
                         c.workFile + L"\" \"" + output + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(c.checkProgram.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &started)) {
    return GetLastError();
  }
  const UniqueHandle process(started.hProcess), thread(started.hThread);
  if (WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), kEndedExitCode);
    WaitForSingleObject(process.get(), INFINITE);
  }
  // Whatever is new in the folder: the whole document under the output name alone, or
  // nothing at all, is what a run ended at any moment may leave.
  std::vector<std::wstring> added;
  for (const std::wstring& name : Listing(f.folder)) {
    if (!earlier.count(name)) added.push_back(name);
  }
  const std::wstring outputName = output.substr(f.folder.size() + 1);
  const bool whole = added.size() == 1 && added[0] == outputName && FileBytes(output) == c.document;
  for (const std::wstring& name : added) {
    if (!whole) left->push_back(name);
    // Names the check made carry its token; anything else is not touched.
    if (name.find(c.token) != std::wstring::npos) RemoveOwn(c, f.folder + L"\\" + name);
  }
  return 0;
}

Row CheckEnded(Context& c, FolderRun& f) {
  Row row{FolderItem(f, tc::kEnded), Verdict::kHolds, 0, L""};
  if (!f.made) {
    row.verdict = Verdict::kNotChecked;
    row.detail = tc::kNotChecked;
    return row;
  }
  int ended = 0;
  for (int step = 1; step <= f.steps; ++step) {
    for (bool before : {true, false}) {
      std::vector<std::wstring> left;
      const DWORD error = EndOneMove(c, f, step, before, &left);
      if (error != 0) {
        row.verdict = Verdict::kFails;
        row.code = error;
        row.detail = tc::kNotEnded;
        return row;
      }
      ++ended;
      if (!left.empty()) {
        row.verdict = Verdict::kFails;
        row.code = kCodePartLeft;
        row.detail = Number(step) + (before ? tc::kEndedBefore : tc::kEndedAfter) + tc::kPartLeft;
        for (std::size_t i = 0; i < left.size(); ++i) row.detail += (i ? L", " : L"") + left[i];
        return row;
      }
    }
  }
  row.detail = Number(ended) + tc::kEndedCleanly;
  return row;
}

struct FolderCheck {
  Row (*run)(Context& c, FolderRun& f);
};
const FolderCheck kFolderChecks[] = {{CheckMake}, {CheckEnded}};

Row CheckCleanUp(Context& c) {
  if (!c.workFile.empty()) RemoveOwn(c, c.workFile);
  if (c.notRemoved.empty()) return Holds(tc::kCleanUp, tc::kAllRemoved);
  std::wstring names;
  for (const std::wstring& name : c.notRemoved) names += (names.empty() ? L"" : L", ") + name;
  return Fails(tc::kCleanUp, ERROR_SHARING_VIOLATION, tc::kNotRemoved + names);
}

}  // namespace

std::vector<Row> RunChecks(const std::wstring& dllPath, const std::wstring& checkProgram,
                           const std::vector<std::wstring>& folders) {
  Context c;
  c.dllPath = dllPath;
  c.checkProgram = checkProgram;
  c.token = UniqueToken();
  const std::string line = "twinleaf-check " + std::string(c.token.begin(), c.token.end()) + "\r\n";
  while (c.document.size() < 96 * 1024) c.document += line;

  std::vector<Row> rows;
  for (const Check& check : kPluginAndTempChecks) rows.push_back(check.run(c));
  for (const std::wstring& folder : folders) {
    FolderRun f{folder};
    for (const FolderCheck& check : kFolderChecks) rows.push_back(check.run(c, f));
  }
  rows.push_back(CheckCleanUp(c));
  return rows;
}

int RunEndedMove(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  g_seam = Seam();
  g_seam.endAt = _wtoi(argv[1]);
  g_seam.endBefore = std::wcscmp(argv[2], L"before") == 0;
  return Move(argv[3], argv[4]) == 0 ? 0 : 1;
}
