// Runs desk.exe, or another program beside the test, as a child process and collects
// its output lines.
#pragma once

#include <windows.h>

#include "Owners.h"
#include "uitest.h"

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

// A program from the bin folder running as a child process, its stdout to a pipe.
// Ended when the owner goes before it has finished. Not copyable.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // `environment` changes the child's environment as testkit::EnvironmentBlock does.
  bool Start(const std::wstring& program, const std::vector<std::wstring>& args,
             const std::vector<std::string>& environment = {});
  DWORD ProcessId() const { return m_processId; }
  // The process's handle, signalled once it has ended; null before a start.
  HANDLE Handle() const { return m_process.get(); }
  // `what`, which this program would bring: a wait for it gives up once the program has
  // ended without it.
  uitest::Awaited Brings(const char* what) const { return uitest::Awaited{what, Handle()}; }
  // Waits until the program has printed a line that starts with `prefix`; false when it
  // ends or `timeoutMs` passes first.
  bool WaitForLine(const std::wstring& prefix, DWORD timeoutMs = 60000);
  // Reads the output until the program ends (ending it after `timeoutMs` more).
  DeskRun Finish(DWORD timeoutMs = 180000);

 private:
  void ReadAvailable();
  UniqueHandle m_process;
  UniqueHandle m_output;
  DWORD m_processId = 0;
  std::string m_text;  // the output read so far, as UTF-8
};

// Runs `program` from the bin folder with `args` (each quoted as needed) and waits for
// its end; a program still running after `timeoutMs` is ended.
DeskRun RunProgram(const std::wstring& program, const std::vector<std::wstring>& args,
                   DWORD timeoutMs = 180000);

inline DeskRun RunDesk(const std::vector<std::wstring>& args, DWORD timeoutMs = 180000) {
  return RunProgram(L"desk.exe", args, timeoutMs);
}
