// What the threads of one run share: the run's cancel event and the progress message.
#pragma once

#include <windows.h>

// The cancel event of the run the calling thread works for: a manual-reset event that
// the run's progress dialog creates unsignalled, sets only from its Cancel button and
// closes after the run. Each thread holds its own, so two runs in one process never see
// each other's Cancel; the worker installs its run's event with a RunCancelScope. Only
// a wait that reports it signalled counts as a cancel request; null means none.
HANDLE RunCancelEvent();

// Installs `event` as the calling thread's run's cancel event for the scope's life.
class RunCancelScope {
 public:
  explicit RunCancelScope(HANDLE event);
  ~RunCancelScope();
  RunCancelScope(const RunCancelScope&) = delete;
  RunCancelScope& operator=(const RunCancelScope&) = delete;

 private:
  HANDLE previous_;
};

// True when the calling thread's run has been cancelled. Never blocks; a failed wait
// (no event, say) is not a request.
bool CancelRequested();

// Posted (never sent) to the progress dialog's window: WPARAM is the new bar
// position, 0 to 100; LPARAM is 0.
constexpr UINT WM_SPLIT_PROGRESS = WM_USER + 100;
