// The command thread: one run of the command, from the progress dialog to the refresh
// keystroke.
#pragma once

#include <afxwin.h>

#include "CommandJob.h"
#include "ProgressDialog.h"

// Procedure of the command thread; `param` is the CommandJob, owned from then on.
UINT CommandThreadProc(LPVOID param);

// The same run of `job` (owned from then on), its progress dialog given `calls`; the
// procedure above passes the real ones.
UINT CommandThreadProc(CommandJob* job, const ProgressDialogCalls& calls);
