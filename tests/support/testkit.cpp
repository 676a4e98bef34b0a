// The tests' kit for files and processes; see testkit.h.
#include "testkit.h"

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace testkit {
namespace {

std::wstring GetVariable(const wchar_t* name) {
  std::wstring value(32767, L'\0');
  const DWORD n = GetEnvironmentVariableW(name, &value[0], static_cast<DWORD>(value.size()));
  value.resize(n < value.size() ? n : 0);
  return value;
}

void SetVariable(const wchar_t* name, const std::wstring& value) {
  SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
}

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

const std::wstring& BaseTempPath() {
  static const std::wstring base = CurrentTempPath();
  return base;
}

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

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string FileBytes(const std::wstring& path) {
  std::string bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                            nullptr) && written == bytes.size();
  return CloseHandle(file) && ok;
}

std::vector<std::wstring> ListFolder(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

void RemoveTree(const std::wstring& folder) {
  std::wstring path = folder;
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

TempPathOverride::TempPathOverride(const std::wstring& folder)
    : savedTmp_(GetVariable(L"TMP")), savedTemp_(GetVariable(L"TEMP")) {
  BaseTempPath();
  SetVariable(L"TMP", folder);
  SetVariable(L"TEMP", folder);
}

TempPathOverride::~TempPathOverride() {
  SetVariable(L"TMP", savedTmp_);
  SetVariable(L"TEMP", savedTemp_);
}

TempFolder::TempFolder(const std::wstring& prefix) {
  for (int n = 0;; ++n) {
    path_ = CurrentTempPath() + prefix + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(n);
    if (CreateDirectoryW(path_.c_str(), nullptr) || GetLastError() != ERROR_ALREADY_EXISTS) return;
  }
}

TempFolder::~TempFolder() { RemoveTree(path_); }

std::wstring EnvironmentBlock(const std::vector<std::string>& environment) {
  std::vector<std::wstring> variables;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* p = strings; *p; p += wcslen(p) + 1) variables.emplace_back(p);
    FreeEnvironmentStringsW(strings);
  }
  for (const std::string& change : environment) {
    const std::wstring wide = FromSystemCodePage(change);
    const std::wstring name = wide.substr(0, wide.find(L'=') + 1);
    variables.erase(std::remove_if(variables.begin(), variables.end(),
                                   [&](const std::wstring& v) {
                                     return _wcsnicmp(v.c_str(), name.c_str(), name.size()) == 0;
                                   }),
                    variables.end());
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
    HANDLE outFile = InheritableFile(outPath);
    HANDLE errFile = InheritableFile(errPath);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = outFile;
    si.hStdError = errFile;
    std::wstring line = FromSystemCodePage(commandLine);
    started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT, &block[0], nullptr, &si, &pi);
    CloseHandle(outFile);
    CloseHandle(errFile);
  }
  DWORD code = static_cast<DWORD>(-1);
  if (started) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  std::lock_guard<std::mutex> hold(lock);
  if (out) *out = FileBytes(outPath);
  if (err) *err = FileBytes(errPath);
  DeleteFileW(outPath.c_str());
  DeleteFileW(errPath.c_str());
  return started ? static_cast<int>(code) : -1;
}

int ProcessThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

}  // namespace testkit
