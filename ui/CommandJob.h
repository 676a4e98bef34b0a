// The record of one run of the command, from the desk's call to the end of the run, and
// its owner. The command entry fills it; the command thread takes it over.
#pragma once

#include <afxwin.h>

#include <memory>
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
// Does not free the record itself.
void DestroyCommandJob(CommandJob* job);

// Releases the job's fields, then frees the record.
void ReleaseCommandJob(CommandJob* job);

// How an owner lets go of its job: ReleaseCommandJob unless another release is given.
struct CommandJobRelease {
  void (*release)(CommandJob* job) = ReleaseCommandJob;
  void operator()(CommandJob* job) const { release(job); }
};

// The one owner of a job, in the entry until the hand-over and in the command thread.
using CommandJobOwner = std::unique_ptr<CommandJob, CommandJobRelease>;
