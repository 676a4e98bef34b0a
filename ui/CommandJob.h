// The record of one run of the command, from the desk's call to the end of the run.
#pragma once

#include <afxwin.h>

#include <vector>

struct CommandJob {
  // Copy of the item count the desk passed; bounds the filtering of the selection.
  int selectionCount = 0;
  // Owned. File names (no folder part) of the selected documents, sorted once the job is
  // handed over; keeps one address for the job's life, since the dialogs read it.
  std::vector<CString>* fileNames = nullptr;
  // Owned. The folder that holds the documents, as the desk passed it.
  CString* folder = nullptr;
  // Not owned: owner of the run's windows and receiver of the refresh keystroke.
  HWND deskWindow = nullptr;
};

// Releases the list with its strings, then the folder; skips a field never filled.
// Does not free the record itself: its caller deletes it right after.
void DestroyCommandJob(CommandJob* job);

// Procedure of the command thread; `param` is the CommandJob, owned from then on.
UINT CommandThreadProc(LPVOID param);
