// The calling thread's run's cancel event and its poll.
#include "RunSignals.h"

#include <cstdlib>

#include "Owners.h"

namespace {

// Each thread's event, in a slot of the system's own, made at first use and freed with
// the image this code is linked into. Not a thread_local variable: the run-time's
// emulation of those keeps a slot of the system's and a record per thread that outlive
// a library that is freed.
DWORD CancelEventSlot() {
  static const UniqueTlsSlot slot(TlsAlloc());
  // Without a slot no thread could keep its run's event: as the run-time's own
  // thread-locals, give up.
  if (!slot) std::abort();
  return slot.get();
}

void SetRunCancelEvent(HANDLE event) { TlsSetValue(CancelEventSlot(), event); }

}  // namespace

HANDLE RunCancelEvent() {
  // The read clears the last error, which a caller may still be about to report.
  const DWORD lastError = GetLastError();
  const HANDLE event = TlsGetValue(CancelEventSlot());
  SetLastError(lastError);
  return event;
}

RunCancelScope::RunCancelScope(HANDLE event) : previous_(RunCancelEvent()) {
  SetRunCancelEvent(event);
}

RunCancelScope::~RunCancelScope() { SetRunCancelEvent(previous_); }

bool CancelRequested() { return WaitForSingleObject(RunCancelEvent(), 0) == WAIT_OBJECT_0; }
