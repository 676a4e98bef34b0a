// The kit for files and processes, for the tests and the desk host alike: temporary
// folders (and the TMP/TEMP override that makes one the process's temporary folder),
// folders closed to writing, tree removal, folder listing, file bytes, the process's
// threads and programs run with a changed environment. Documents are in documents.h,
// windows in uitest.h.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace testkit {

// The temporary folder the process started with, with its trailing backslash; the
// kit's own scratch files go there, apart from any folder under test.
const std::wstring& BaseTempPath();
// A path in BaseTempPath() that no other scratch file of this process has.
std::wstring ScratchPath(const wchar_t* prefix);
// The folder of the test executable (and of every program built beside it), without a
// trailing backslash.
std::wstring ProgramFolder();

// Conversions through the system code page, as the narrow file calls read paths.
std::string ToSystemCodePage(const std::wstring& text);
std::wstring FromSystemCodePage(const std::string& text);

bool Exists(const std::wstring& path);
// The whole content of a file; empty when it cannot be read.
std::string FileBytes(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
// The names in a folder (no "." or ".."), sorted.
std::vector<std::wstring> ListFolder(const std::wstring& folder);
// Removes a folder with everything in it, read-only and hidden files included.
void RemoveTree(const std::wstring& folder);
// The ids of this process's threads now; empty when they cannot be listed.
std::vector<DWORD> ProcessThreads();
// Their number; -1 when they cannot be listed.
int ProcessThreadCount();
// Blocks in use on the run-time library's heap, where `new` and the containers allocate:
// equal before and after an operation when it kept nothing.
size_t HeapBlocksInUse();

// True when the system refuses to open a read-only file for writing, as Windows does. Wine
// shows the read-only attribute as the file's mode, and folders' access lists as theirs,
// which root ignores: run as root, the tests of a read-only file or of a folder closed to
// writing cannot see what a user sees (scripts/test.sh runs them as an ordinary user).
bool ReadOnlyHolds();

// While it lives, `folder` lets everyone read and enter it but no one make, rename or
// delete anything in it (its access list says so); then it lets everyone do everything,
// so that it can be removed.
class WriteDeniedFolder {
 public:
  explicit WriteDeniedFolder(std::wstring folder);
  ~WriteDeniedFolder();
  WriteDeniedFolder(const WriteDeniedFolder&) = delete;
  WriteDeniedFolder& operator=(const WriteDeniedFolder&) = delete;
  // False when the access list could not be set.
  bool denied() const { return denied_; }

 private:
  std::wstring folder_;
  bool denied_ = false;
};

// Points TMP and TEMP at `folder` for the object's life, so GetTempPath returns it.
class TempPathOverride {
 public:
  explicit TempPathOverride(const std::wstring& folder);
  ~TempPathOverride();
  TempPathOverride(const TempPathOverride&) = delete;
  TempPathOverride& operator=(const TempPathOverride&) = delete;

 private:
  std::wstring savedTmp_, savedTemp_;
};

// How a TempFolder is made. With `length`, its path (trailing backslash included) is
// padded to that many bytes in the system code page; `suffix` ends its name; with
// `isTempPath`, TMP and TEMP point at it while it lives, so GetTempPath returns it.
struct TempFolderShape {
  const wchar_t* prefix = L"twinleaf-test";
  std::size_t length = 0;
  const wchar_t* suffix = L"";
  bool isTempPath = false;
};

// A fresh folder under the temporary folder, named after the shape's prefix with the
// process id and a serial; removed with everything in it when the object goes.
class TempFolder {
 public:
  explicit TempFolder(const wchar_t* prefix = L"twinleaf-test");
  explicit TempFolder(const TempFolderShape& shape);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Without a trailing backslash.
  const std::wstring& path() const { return path_; }
  std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }
  // The folder and its files in the system code page, as the document API and the
  // narrow file calls take them; the folder with its trailing backslash, as
  // GetTempPathA gives one.
  std::string Narrow() const { return ToSystemCodePage(path_) + "\\"; }
  std::string File(const std::string& name) const { return Narrow() + name; }
  std::vector<std::wstring> List() const { return ListFolder(path_); }

 private:
  std::wstring path_;
  std::unique_ptr<TempPathOverride> tempPath_;
};

// This process's environment changed by `environment` (each "NAME=value" replaces NAME,
// each "NAME=" removes it), as a block for CreateProcessW with CREATE_UNICODE_ENVIRONMENT.
std::wstring EnvironmentBlock(const std::vector<std::string>& environment);

// Runs `commandLine` (in the system code page) and waits for its end, in this process's
// environment changed by `environment`: each "NAME=value" replaces NAME, each "NAME="
// removes it. Returns the exit code (-1 when it cannot start); its output goes to *out
// and *err when given.
int RunProcess(const std::string& commandLine, const std::vector<std::string>& environment,
               std::string* out, std::string* err);

}  // namespace testkit
