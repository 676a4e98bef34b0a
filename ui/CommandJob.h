// The record of one run of the command, from the desk's call to the end of the run, and
// its owner. The command entry fills it; the command thread takes it over.
#pragma once

#include <afxwin.h>

#include <memory>
#include <vector>

struct CommandJob {
  // Copy of the item count the desk passed; bounds the filtering of the selection.
  int selectionCount = 0;
  // File names (no folder part) of the selected documents, sorted once the job is handed
  // over. The record stays where it was made for its whole life, so the list keeps one
  // address, which the dialogs read it through.
  std::vector<CString> fileNames;
  // The folder that holds the documents, as the desk passed it.
  CString folder;
  // Not owned: owner of the run's windows and receiver of the refresh keystroke.
  HWND deskWindow = nullptr;
};

// Gives back what the list with its strings holds, then the folder; a job at any stage of
// being filled may be given. Does not free the record itself.
void DestroyCommandJob(CommandJob* job);

// How the job's owner lets go: DestroyCommandJob, then the record is freed.
struct CommandJobDelete {
  void operator()(CommandJob* job) const;
};

// The one owner of a job, in the entry until the hand-over and in the command thread.
using CommandJobOwner = std::unique_ptr<CommandJob, CommandJobDelete>;
