// The split worker thread: asks how to split, then splits the selected documents in order.
#pragma once

#include <afxwin.h>

// Thread procedure; `pParam` is the CProgressDialog that started the thread. Returns 0.
UINT SplitWorkerThreadProc(LPVOID pParam);
