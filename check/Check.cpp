// twinleaf-check.exe: the administrator's check of the plug-in beside it, the temporary
// folder and the folders documents are made in, on this PC and as the user who runs it.
//
//   twinleaf-check.exe [--report FILE] [FOLDER ...]
//
// Without a FOLDER it checks the current folder. It prints its table on the console
// (WriteConsoleW on a console; redirected, in the console's output code page, or the OEM
// code page without a console) and writes the same lines to the report file, in UTF-8
// with a byte-order mark and CRLF line ends: FILE, or twinleaf-check-<computer>-<user>.txt
// beside the program. Exits 0 when every row holds, 1 when one does not, 2 when the command
// line is wrong or the report cannot be written.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "Owners.h"
#include "Rows.h"
#include "Texts.h"

namespace tc = texts::check;

namespace {

void Print(const std::wstring& text) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) {
    WriteConsoleW(out, text.c_str(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  UINT codePage = GetConsoleOutputCP();
  if (codePage == 0) codePage = GetOEMCP();
  const int size = WideCharToMultiByte(codePage, 0, text.c_str(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return;
  std::string narrow(size, '\0');
  WideCharToMultiByte(codePage, 0, text.c_str(), static_cast<int>(text.size()), narrow.data(),
                      size, nullptr, nullptr);
  WriteFile(out, narrow.data(), static_cast<DWORD>(narrow.size()), &written, nullptr);
}

std::string Utf8(const std::wstring& wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string narrow(size > 0 ? size : 0, '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), narrow.data(),
                        size, nullptr, nullptr);
  }
  return narrow;
}

// Writes the report anew; never through a link standing under its name.
bool WriteReport(const std::wstring& path, const std::wstring& text) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    return false;
  }
  const UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  // UTF-8's byte-order mark, which Notepad reads the file's encoding by.
  const std::string bytes = std::string{'\xEF', '\xBB', '\xBF'} + Utf8(text);
  DWORD written = 0;
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr) &&
         written == bytes.size();
}

std::wstring ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) return path.substr(0, n);
    path.resize(path.size() * 2);
  }
}

std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

std::wstring FullPath(const std::wstring& path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD n = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  full.resize(n < size ? n : 0);
  // A folder's path without the separator it may end in, but a drive's root keeps it.
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  return full;
}

std::wstring ComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = L"";
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  GetComputerNameW(name, &size);
  return name;
}

std::wstring UserName() {
  wchar_t name[257] = L"";
  DWORD size = 257;
  GetUserNameW(name, &size);
  return name;
}

std::wstring Code(DWORD code) {
  wchar_t text[16];
  wsprintfW(text, code < 0x10000 ? L"%lu" : L"0x%08lX", code);
  return text;
}

const wchar_t* VerdictText(Verdict verdict) {
  switch (verdict) {
    case Verdict::kHolds: return L"OK";
    case Verdict::kFails: return L"NG";
    case Verdict::kNotChecked: return L"--";
  }
  return L"??";
}

// The table, one line a row, under a heading that says where and as whom it ran.
std::wstring Table(const std::vector<Row>& rows, bool* allHold) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t when[32];
  wsprintfW(when, L"%04u-%02u-%02u %02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
            now.wMinute);
  std::wstring text = std::wstring(tc::kTitle) + L" " + TWINLEAF_VERSION + L"  " + when + L"\r\n" +
                      tc::kComputer + ComputerName() + L"  " + tc::kUser + UserName() + L"  " +
                      tc::kCodePage + std::to_wstring(GetACP()) + L"\r\n" + tc::kHeading + L"\r\n";
  std::wstring failed;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    wchar_t head[48];
    wsprintfW(head, L"%4u  %-4s  %-10s  ", static_cast<unsigned>(i + 1), VerdictText(row.verdict),
              Code(row.code).c_str());
    text += head + row.item + L": " + row.detail + L"\r\n";
    if (row.verdict != Verdict::kHolds) {
      failed += (failed.empty() ? L"" : L", ") + std::to_wstring(i + 1);
    }
  }
  *allHold = failed.empty();
  text += *allHold ? std::wstring(tc::kAllHold) : tc::kFailedRows + failed;
  return text + L"\r\n";
}

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 2;
  if (argc >= 2 && std::wstring(argv[1]) == kEndAtOption) return RunEndedMove(argc - 1, argv + 1);

  const std::wstring program = ProgramPath();
  std::wstring report = FolderOf(program) + L"\\twinleaf-check-" + ComputerName() + L"-" +
                        UserName() + L".txt";
  std::vector<std::wstring> folders;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--report" && i + 1 < argc) {
      report = FullPath(argv[++i]);
    } else if (arg.size() > 1 && arg[0] == L'-' && arg[1] == L'-') {
      Print(std::wstring(tc::kUsage) + L"\r\n");
      return 2;
    } else {
      folders.push_back(FullPath(arg));
    }
  }
  if (folders.empty()) folders.push_back(FullPath(L"."));

  const std::vector<Row> rows = RunChecks(FolderOf(program) + L"\\Twinleaf.dll", program, folders);
  bool allHold = false;
  const std::wstring table = Table(rows, &allHold);
  Print(table);
  if (!WriteReport(report, table)) {
    Print(tc::kReportNotWritten + report + L"\r\n");
    return 2;
  }
  Print(tc::kReportWritten + report + L"\r\n");
  return allHold ? 0 : 1;
}
