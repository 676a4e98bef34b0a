// Runs desk.exe, or another program beside the test, as a child process and collects
// its output lines.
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

// A program from the bin folder running as a child process, its stdout to a pipe.
// Ended when the owner goes before it has finished. Not copyable.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Start(const std::wstring& program, const std::vector<std::wstring>& args);
  DWORD ProcessId() const { return m_processId; }
  // Reads the output until the program ends (ending it after `timeoutMs` more).
  DeskRun Finish(DWORD timeoutMs = 180000);

 private:
  HANDLE m_process = nullptr;
  HANDLE m_output = nullptr;
  DWORD m_processId = 0;
};

// Runs `program` from the bin folder with `args` (each quoted as needed) and waits for
// its end; a program still running after `timeoutMs` is ended.
DeskRun RunProgram(const std::wstring& program, const std::vector<std::wstring>& args,
                   DWORD timeoutMs = 180000);

inline DeskRun RunDesk(const std::vector<std::wstring>& args, DWORD timeoutMs = 180000) {
  return RunProgram(L"desk.exe", args, timeoutMs);
}
