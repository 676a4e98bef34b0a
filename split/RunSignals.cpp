// The calling thread's run's cancel event and its poll.
#include "RunSignals.h"

thread_local HANDLE g_hCancelEvent = nullptr;

bool CancelRequested() { return WaitForSingleObject(g_hCancelEvent, 0) == WAIT_OBJECT_0; }
