// The tests' kit for files and processes; see testkit.h.
#include "testkit.h"

#include <malloc.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "Owners.h"

namespace testkit {
namespace {

// A missing variable and an empty one both come back as an empty string. The buffer of 32767
// characters is the longest value Windows allows, so one call is enough.
std::wstring GetVariable(const wchar_t* name) {
  std::wstring value(32767, L'\0');
  const DWORD n = GetEnvironmentVariableW(name, &value[0], static_cast<DWORD>(value.size()));
  value.resize(n < value.size() ? n : 0);
  return value;
}

// An empty value deletes the variable, so one that GetVariable found missing is missing again
// after a restore, not left defined as empty.
void SetVariable(const wchar_t* name, const std::wstring& value) {
  SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
}

// Asks the system each time, so the answer follows TMP and TEMP as they stand now; BaseTempPath()
// keeps the first answer instead.
std::wstring CurrentTempPath() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  return std::wstring(buffer, n);
}

// Shared for deletion: a process that the child starts can hold the file past the
// child's end (Wine's desktop process keeps the error output of the program whose window
// started it), and the file must still go when the runner deletes it.
HANDLE InheritableFile(const std::wstring& path) {
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &sa,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// The value is fixed by the first call, which must therefore come before TMP or TEMP changes;
// TempPathOverride's constructor sees to that.
const std::wstring& BaseTempPath() {
  static const std::wstring base = CurrentTempPath();
  return base;
}

// Only makes up a name and creates no file. All prefixes share the serial: in process 1234 a first
// call ends in "1234-1" and the next, whatever its prefix, in "1234-2".
std::wstring ScratchPath(const wchar_t* prefix) {
  // Several threads make scratch files at once (the process runner, for one).
  static std::atomic<int> serial{0};
  return BaseTempPath() + prefix + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(++serial);
}

std::wstring ProgramFolder() {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  const std::wstring path(buffer, n);
  return path.substr(0, path.find_last_of(L'\\'));
}

// The first conversion measures and the second fills. The length is passed explicitly, so no
// terminator is counted, and an empty text gives an empty result.
std::string ToSystemCodePage(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), &narrow[0], n,
                      nullptr, nullptr);
  return narrow;
}

std::wstring FromSystemCodePage(const std::string& text) {
  const int n =
      MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), &wide[0], n);
  return wide;
}

// True for folders as well as files, since both have attributes.
bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string FileBytes(const std::wstring& path) {
  std::string bytes;
  // Sharing for writing matters: a process started by a finished child may still hold the output
  // file open for writing, and without it this open would fail and the output would read as empty.
  const UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    0, nullptr));
  if (!file) return bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
    bytes.append(buffer, got);
  }
  return bytes;
}

// Replaces any existing content and shares the file with nobody while writing. True only when
// every byte was written.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  const UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                    nullptr));
  if (!file) return false;
  DWORD written = 0;
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr) && written == bytes.size();
}

namespace {

// Calls `visit` with each entry of `folder` but "." and "..".
template <typename Visit>
void ForEachEntry(const std::wstring& folder, Visit visit) {
  WIN32_FIND_DATAW found;
  // A folder that is missing or cannot be listed has no visits, so ListFolder returns an empty
  // list and RemoveTree goes straight on to its last step.
  const UniqueFind search(FindFirstFileW((folder + L"\\*").c_str(), &found));
  if (!search) return;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") visit(name, found.dwFileAttributes);
  } while (FindNextFileW(search.get(), &found));
}

}  // namespace

std::vector<std::wstring> ListFolder(const std::wstring& folder) {
  std::vector<std::wstring> names;
  ForEachEntry(folder, [&](const std::wstring& name, DWORD) { names.push_back(name); });
  // The file system promises no order, so sorting is what lets a test compare the list directly.
  std::sort(names.begin(), names.end());
  return names;
}

void RemoveTree(const std::wstring& folder) {
  // Trailing backslashes go, so that joined paths have a single separator; a drive root such as
  // "C:\" is three characters long and keeps its own.
  std::wstring path = folder;
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  ForEachEntry(path, [&](const std::wstring& name, DWORD attributes) {
    const std::wstring child = path + L"\\" + name;
    // A read-only entry would refuse deletion. The directory bit tested next comes from the
    // listing, so this reset does not affect it.
    SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      RemoveTree(child);
    } else {
      DeleteFileW(child.c_str());
    }
  });
  // Works only on an empty folder, hence after the children. ForEachEntry has closed its search
  // handle by now, which would otherwise keep the folder in use.
  RemoveDirectoryW(path.c_str());
}

TempPathOverride::TempPathOverride(const std::wstring& folder)
    : savedTmp_(GetVariable(L"TMP")), savedTemp_(GetVariable(L"TEMP")) {
  // Called for its side effect: it fixes the base path before the variables change. Otherwise a
  // first call made during the override would send scratch files into the folder under test.
  BaseTempPath();
  SetVariable(L"TMP", folder);
  SetVariable(L"TEMP", folder);
}

// The variables belong to the whole process, so nested overrides must end in the reverse order of
// their making for each to restore the right values.
TempPathOverride::~TempPathOverride() {
  SetVariable(L"TMP", savedTmp_);
  SetVariable(L"TEMP", savedTemp_);
}

TempFolder::TempFolder(const wchar_t* prefix) : TempFolder(TempFolderShape{prefix}) {}

// Starts from the current temporary folder, not the base one, so a folder made during an override
// lies inside the overriding folder.
TempFolder::TempFolder(const TempFolderShape& shape) {
  const std::wstring base = CurrentTempPath() + shape.prefix + L"-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-";
  // A name already taken moves on to the next serial. Any other failure ends the loop, since a new
  // number would not cure it; path_ then names a folder that was not created.
  for (int n = 0;; ++n) {
    path_ = base + std::to_wstring(n);
    // The 1 is for the trailing backslash. With length 100 and 40 bytes of path and suffix, fixed
    // is 41, so 59 "x" go in before the suffix: 40 + 59 + 1 = 100. A length no greater than fixed
    // adds nothing.
    const std::size_t fixed = ToSystemCodePage(path_ + shape.suffix).size() + 1;
    if (shape.length > fixed) path_.append(shape.length - fixed, L'x');
    path_ += shape.suffix;
    if (CreateDirectoryW(path_.c_str(), nullptr) || GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  if (shape.isTempPath) tempPath_ = std::make_unique<TempPathOverride>(path_ + L"\\");
}

TempFolder::~TempFolder() {
  // Restores TMP and TEMP first, so they never point at a folder that is being removed.
  tempPath_.reset();
  RemoveTree(path_);
}

std::wstring EnvironmentBlock(const std::vector<std::string>& environment) {
  std::vector<std::wstring> variables;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    // The block is a run of null-terminated strings closed by an empty one, so each step passes
    // one terminator and the loop stops at the empty string.
    for (const wchar_t* p = strings; *p; p += wcslen(p) + 1) variables.emplace_back(p);
    FreeEnvironmentStringsW(strings);
  }
  for (const std::string& change : environment) {
    const std::wstring wide = FromSystemCodePage(change);
    // The name keeps its "=", so that a change to "TMP=" leaves "TMPDIR=..." alone. Each change
    // must therefore contain one.
    const std::wstring name = wide.substr(0, wide.find(L'=') + 1);
    variables.erase(std::remove_if(variables.begin(), variables.end(),
                                   [&](const std::wstring& v) {
                                     // Windows ignores case in variable names, so "Path=" must
                                     // also replace "PATH=...".
                                     return _wcsnicmp(v.c_str(), name.c_str(), name.size()) == 0;
                                   }),
                    variables.end());
    // "TMP=" is no longer than its name and so only removes; "TMP=C:\t" is longer and is added
    // after the removal. Of two changes to one name, the later wins.
    if (wide.size() > name.size()) variables.push_back(wide);
  }
  std::wstring block;
  for (const std::wstring& v : variables) block += v + L'\0';
  block += L'\0';
  return block;
}

int RunProcess(const std::string& commandLine, const std::vector<std::string>& environment,
               std::string* out, std::string* err) {
  std::wstring block = EnvironmentBlock(environment);
  // A child inherits every inheritable handle of the process: its own output files, and
  // also those of a child another thread starts meanwhile, which it would then hold open
  // past their deletion. So the inheritable handles exist only under this lock: while a
  // child is started, and while its output is read and deleted.
  static std::mutex lock;
  const std::wstring outPath = ScratchPath(L"twinleaf-run-out-");
  const std::wstring errPath = ScratchPath(L"twinleaf-run-err-");
  PROCESS_INFORMATION pi = {};
  BOOL started = FALSE;
  {
    std::lock_guard<std::mutex> hold(lock);
    // These handles close at the end of this block, before the lock is released, so no child
    // started by another thread can inherit them.
    const UniqueFile outFile(InheritableFile(outPath));
    const UniqueFile errFile(InheritableFile(errPath));
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = outFile.get();
    si.hStdError = errFile.get();
    // CreateProcessW may write into its command line, so it gets a modifiable copy.
    std::wstring line = FromSystemCodePage(commandLine);
    started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT, &block[0], nullptr, &si, &pi);
  }
  DWORD code = static_cast<DWORD>(-1);
  if (started) {
    const UniqueHandle process(pi.hProcess);
    const UniqueHandle thread(pi.hThread);
    // Waits without the lock, so children of several threads run side by side. There is no time
    // limit: a child that never ends blocks its caller.
    WaitForSingleObject(process.get(), INFINITE);
    GetExitCodeProcess(process.get(), &code);
  }
  std::lock_guard<std::mutex> hold(lock);
  if (out) *out = FileBytes(outPath);
  if (err) *err = FileBytes(errPath);
  DeleteFileW(outPath.c_str());
  DeleteFileW(errPath.c_str());
  // A child that itself exits with 0xFFFFFFFF also gives -1, so that value alone does not prove a
  // failed start.
  return started ? static_cast<int>(code) : -1;
}

std::vector<DWORD> ProcessThreads() {
  std::vector<DWORD> ids;
  // A snapshot's failure value is INVALID_HANDLE_VALUE, as a file's.
  const UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return ids;
  THREADENTRY32 entry{};
  // Thread32First fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot.get(), &entry); more;
       more = Thread32Next(snapshot.get(), &entry)) {
    // A thread snapshot covers the whole system whatever process id it is given, so the owner must
    // be checked here.
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ids.push_back(entry.th32ThreadID);
  }
  return ids;
}

int ProcessThreadCount() {
  const std::vector<DWORD> ids = ProcessThreads();
  // A successful list holds at least the calling thread, so an empty one can only mean failure.
  return ids.empty() ? -1 : static_cast<int>(ids.size());
}

size_t HeapBlocksInUse() {
  const HANDLE heap = reinterpret_cast<HANDLE>(_get_heap_handle());
  size_t busy = 0;
  // Keeps other threads from changing the heap during the walk. The loop must not allocate either,
  // as that would alter the heap being counted.
  HeapLock(heap);
  // A zeroed entry tells HeapWalk to start at the beginning; each call then continues from the
  // entry it filled last.
  PROCESS_HEAP_ENTRY entry{};
  while (HeapWalk(heap, &entry)) {
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) ++busy;
  }
  HeapUnlock(heap);
  return busy;
}

}  // namespace testkit
