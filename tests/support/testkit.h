// The tests' common kit for files and processes: temporary folders (and the TMP/TEMP
// override that makes one the process's temporary folder), tree removal, folder
// listing, file bytes and programs run with a changed environment. Documents are in
// documents.h.
#pragma once

#include <windows.h>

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
// The threads of this process now; -1 when they cannot be listed.
int ProcessThreadCount();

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

// A fresh folder under the temporary folder, named `prefix` with the process id and a
// serial; removed with everything in it when the object goes.
class TempFolder {
 public:
  explicit TempFolder(const std::wstring& prefix = L"twinleaf-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Without a trailing backslash.
  const std::wstring& path() const { return path_; }
  std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }
  std::vector<std::wstring> List() const { return ListFolder(path_); }

 private:
  std::wstring path_;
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
