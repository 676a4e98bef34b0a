// What the threads of one run share: the cancel event and the progress message.
#pragma once

#include <windows.h>

// Manual-reset event, created unsignalled by the progress dialog's constructor and
// closed by its destructor; set only by its Cancel button. Only a wait that reports
// it signalled counts as a cancel request.
extern HANDLE g_hCancelEvent;

// Posted (never sent) to the progress dialog's window: WPARAM is the new bar
// position, 0 to 100; LPARAM is 0.
constexpr UINT WM_SPLIT_PROGRESS = WM_USER + 100;
