// Runs desk.exe (beside the test) as a child process and collects its output lines.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct DeskRun {
  DWORD exitCode = 0xFFFFFFFF;
  std::vector<std::wstring> lines;

  int Count(const std::wstring& line) const;
  bool Has(const std::wstring& line) const { return Count(line) > 0; }
  // Lines that start with `prefix`.
  std::vector<std::wstring> Starting(const std::wstring& prefix) const;
  std::wstring Text() const;  // for failure messages
};

// The folder that holds the test executable, and so desk.exe and the plug-ins.
std::wstring BinFolder();

// Runs desk.exe with `args` (each quoted as needed) and waits for its end.
DeskRun RunDesk(const std::vector<std::wstring>& args, DWORD timeoutMs = 180000);
