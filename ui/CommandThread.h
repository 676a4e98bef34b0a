// The command thread: one run of the command, from the progress dialog to the refresh
// keystroke.
#pragma once

#include <afxwin.h>

#include "CommandJob.h"
#include "ProgressDialog.h"

// Procedure of the command thread; `param` is the CommandJob, owned from then on.
UINT CommandThreadProc(LPVOID param);

// The run of `job` (owned from then on) with its progress dialog's calls as given; the
// procedure above passes the real ones.
UINT RunCommandJob(CommandJob* job, const ProgressDialogCalls& calls);
