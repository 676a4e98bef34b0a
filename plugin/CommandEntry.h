// The command entry: turns the desk's selection into a job and starts the run.
#pragma once

#include <afxwin.h>

#include <cstddef>
#include <functional>
#include <vector>

#include "CommandJob.h"

// The command parameter record as the desk lays it out: eight 32-bit fields. The
// reserved fields are the desk's; the entry reads only the count, the item array,
// the folder and the window.
struct CommandParameters {
  INT32 reserved0;
  INT32 reserved4;
  INT32 reserved8;
  INT32 itemCount;
  const char* const* items;  // itemCount narrow strings; the last component is the name
  INT32 reserved20;
  const char* folder;  // narrow, the folder that holds the selected items
  HWND deskWindow;
};
static_assert(sizeof(CommandParameters) == 32, "the desk passes a 32-byte record");
static_assert(offsetof(CommandParameters, itemCount) == 12, "count at offset 12");
static_assert(offsetof(CommandParameters, items) == 16, "items at offset 16");
static_assert(offsetof(CommandParameters, folder) == 24, "folder at offset 24");
static_assert(offsetof(CommandParameters, deskWindow) == 28, "window at offset 28");

// What the entry does to the world, so the filtering and the hand-over can be tested
// apart from the command thread and the desk's thread. A replacement is any callable, so
// it keeps what it records with it.
struct CommandEntryActions {
  // Starts the command thread on `job`; true when it runs and owns the job.
  std::function<bool(CommandJob* job)> startCommandThread;
  // Shows an OK-only message box owned by `owner` and returns once it is closed.
  std::function<void(HWND owner, LPCWSTR text, LPCWSTR caption)> showMessage;
};

// The product's actions: the command thread through the toolkit, real message boxes.
CommandEntryActions ProductCommandActions();

// Narrow text from the desk, converted with the calling thread's ANSI code page;
// null, empty or unconvertible text gives an empty string.
CString WideFromThreadCodePage(const char* text);

// True when the extension of `item` (shell rules: from the last dot of the last
// component) is ".xdw" with the ASCII letters in any case.
bool HasDocumentExtension(LPCWSTR item);

// Orders file names by their UTF-16 code units as unsigned numbers; a prefix first.
bool FileNameLess(const CString& a, const CString& b);
void SortFileNames(std::vector<CString>& names);

// Runs the command on the desk's selection: 1 when the command thread has been started
// and owns the job; 0 after the user has seen why nothing was started. A null record
// counts as an empty selection, and so does a null item array. Never throws.
int ExecuteCommandEntry(const CommandParameters* record, const CommandEntryActions& actions);
