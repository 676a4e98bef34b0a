// The fault plan for the plug-in's own system calls: the entries of a loaded module's
// import table for the calls of the table in import_faults.cpp are redirected to
// wrappers that count the calls and, as the plan says, let the chosen call pass, fail it
// with a chosen error, or end the process right there.
//
// The plan:   TWINLEAF_IMPORT_FAULTS=CopyFileA#1=ERROR_DISK_FULL;MoveFileW#1=crash
//             (call name, call number counted from 1 in the process, or a range of them
//             such as #1-100, action: an error of the call's row by name or number,
//             "crash" or "pass")
// The record: TWINLEAF_IMPORT_RECORD=FILE; one line per row at the start
//             ("row NAME kind=K errors=N,N,..."), then one per call, in order:
//             "call SEQ NAME#N caller=+RVA thread=ID action [text]".
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace importfaults {

enum class Action { Pass, Fail, Crash };

struct PlanEntry {
  std::string call;
  long number = 0;
  long last = 0;  // the last call number of the entry's range
  Action action = Action::Pass;
  DWORD error = 0;
};

// A call the plug-in imports that the sweep does not fail, and why. A null name stands
// for every call of its DLL.
struct LeftOutCall {
  const char* dll;
  const char* name;
  const char* reason;
};

// The table, as the fault table test holds it against the plug-in's import table: the
// calls it fails (DLL and name), and those it leaves out.
std::vector<std::pair<std::string, std::string>> FailedCalls();
std::vector<LeftOutCall> LeftOutCalls();

// Parses a plan; a malformed entry or a call without a row is named in `problems`.
std::vector<PlanEntry> ParsePlan(const std::string& text, std::vector<std::string>* problems);

// The errors of a call's row, in the order the sweep tries them; empty when the call
// has no row.
std::vector<DWORD> ErrorsOf(const std::string& call);

// Redirects the module's imports that have a row; the plan and the record are read from
// the environment. Returns the number of entries redirected.
int Install(HMODULE module);

// Exit status of a process ended by a planned crash.
constexpr UINT kCrashExitCode = 86;

}  // namespace importfaults
