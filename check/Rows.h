// The administrator's check: its rows, each a verdict with a code, and the child process
// that a row ends at one step of the move.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

enum class Verdict {
  kHolds,
  kFails,
  kNotChecked,  // an earlier row failed, and this one cannot be looked at without it
};

// One row of the table. `code` is 0 when the row holds, otherwise the system's error or
// HRESULT of the call that failed, or one of the check's own codes below.
struct Row {
  std::wstring item;
  Verdict verdict = Verdict::kHolds;
  DWORD code = 0;
  std::wstring detail;
};

// The check's own codes, for what it finds by looking rather than from a failed call:
// application codes (bit 29 set), which no system code carries.
constexpr DWORD kCodeWrongAnswer = 0x20000001;  // an export answered otherwise
constexpr DWORD kCodeLeftBehind = 0x20000002;   // the plug-in left something after its unload
constexpr DWORD kCodeOtherVersion = 0x20000003; // the DLL is not of this check's version
constexpr DWORD kCodeNotWhole = 0x20000004;     // the document made differs from its work file
constexpr DWORD kCodePartLeft = 0x20000005;     // a run ended at a step left a part of a file

// Runs every row: the plug-in at `dllPath`, the temporary folder as the plug-in takes it,
// and each of `folders` (full paths) as a place its output is made in. `checkProgram` is
// this program, started again as the child that ends itself at each step of the move.
std::vector<Row> RunChecks(const std::wstring& dllPath, const std::wstring& checkProgram,
                           const std::vector<std::wstring>& folders);

// The child's command line: kEndAtOption STEP before|after WORKFILE OUTPUT. It moves
// WORKFILE to OUTPUT as the plug-in moves its work copy, and ends itself on the spot
// before or after the STEP-th system call of the move.
constexpr wchar_t kEndAtOption[] = L"--end-at";
int RunEndedMove(int argc, wchar_t** argv);
