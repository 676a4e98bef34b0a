// The command thread: one run of the command, from the progress dialog to the refresh
// keystroke.
#pragma once

#include <afxwin.h>

// Procedure of the command thread; `param` is the CommandJob, owned from then on.
UINT CommandThreadProc(LPVOID param);
