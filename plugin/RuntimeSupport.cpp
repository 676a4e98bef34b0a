// What the compiler's static run-time needs from the system, given so that a library
// that is loaded and freed again leaves nothing in the process: the library's entry,
// the run-time's thread primitives and each thread's exception record. Linked into
// Twinleaf.dll alone.
//
// The run-time as shipped keeps something of every load: its locks hold semaphores that
// are not all closed (the unwinder's table of frames takes one at every load), its
// thread-local emulation a slot of the system's and a record per thread, and its pool
// for exceptions thrown while memory runs out 19 KB of heap. The locks
// here are slim reader/writer locks, which hold no system object; the exception record
// lives in a fibre-local slot of this library's own, freed with the library; the pool is
// released when the library is freed.
#include <windows.h>

#include <cerrno>
#include <cstdlib>

namespace __gnu_cxx {
// The run-time's release of its exception pool (libstdc++).
void __freeres();
}  // namespace __gnu_cxx

extern "C" {

// The run-time's thread primitives (the win32 thread model of libgcc). The layouts are
// those of the run-time's own header; only these functions read the fields.
struct GthrOnce {
  int done;
  long started;  // -1 until a thread starts the call
};
struct GthrMutex {
  long counter;  // unused here
  void* lock;    // a slim reader/writer lock, pointer-sized, nothing to free
};
struct GthrRecursiveMutex {
  long counter;  // unused here
  long depth;
  unsigned long owner;
  void* lock;
};

int __gthr_win32_once(GthrOnce* once, void (*function)()) {
  if (once == nullptr || function == nullptr) return EINVAL;
  volatile int& done = once->done;
  if (!done) {
    if (InterlockedIncrement(&once->started) == 0) {
      function();
      done = TRUE;
    } else {
      while (!done) Sleep(0);
    }
  }
  return 0;
}

void __gthr_win32_mutex_init_function(GthrMutex* mutex) {
  mutex->counter = -1;
  InitializeSRWLock(reinterpret_cast<SRWLOCK*>(&mutex->lock));
}

int __gthr_win32_mutex_lock(GthrMutex* mutex) {
  AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&mutex->lock));
  return 0;
}

int __gthr_win32_mutex_unlock(GthrMutex* mutex) {
  ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&mutex->lock));
  return 0;
}

void __gthr_win32_mutex_destroy(GthrMutex*) {}

void __gthr_win32_recursive_mutex_init_function(GthrRecursiveMutex* mutex) {
  mutex->counter = -1;
  mutex->depth = 0;
  mutex->owner = 0;
  InitializeSRWLock(reinterpret_cast<SRWLOCK*>(&mutex->lock));
}

// Only the thread that holds the lock finds its own id in `owner`.
int __gthr_win32_recursive_mutex_lock(GthrRecursiveMutex* mutex) {
  const DWORD self = GetCurrentThreadId();
  volatile unsigned long& owner = mutex->owner;
  if (owner == self) {
    ++mutex->depth;
    return 0;
  }
  AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&mutex->lock));
  owner = self;
  mutex->depth = 1;
  return 0;
}

int __gthr_win32_recursive_mutex_unlock(GthrRecursiveMutex* mutex) {
  if (--mutex->depth == 0) {
    static_cast<volatile unsigned long&>(mutex->owner) = 0;
    ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&mutex->lock));
  }
  return 0;
}

int __gthr_win32_recursive_mutex_destroy(GthrRecursiveMutex*) { return 0; }

}  // extern "C"

namespace {

// The semaphores the unwinder's copy of the run-time makes: its table of frames takes
// one lock at the first load of the table and never gives it back. The build renames its
// import of CreateSemaphoreW to CreateRuntimeSemaphore, so each is recorded here and
// closed when the library is freed.
constexpr LONG kRuntimeSemaphores = 4;
HANDLE g_runtimeSemaphores[kRuntimeSemaphores] = {};
LONG g_runtimeSemaphoreCount = 0;

HANDLE WINAPI CreateRuntimeSemaphore(SECURITY_ATTRIBUTES* attributes, LONG initial,
                                     LONG maximum, const wchar_t* name) {
  const HANDLE semaphore = CreateSemaphoreW(attributes, initial, maximum, name);
  if (semaphore != nullptr) {
    const LONG index = InterlockedIncrement(&g_runtimeSemaphoreCount) - 1;
    // More than the unwinder makes: a changed run-time, which the leak test shows.
    if (index < kRuntimeSemaphores) g_runtimeSemaphores[index] = semaphore;
  }
  return semaphore;
}

void CloseRuntimeSemaphores() {
  const LONG count = g_runtimeSemaphoreCount < kRuntimeSemaphores ? g_runtimeSemaphoreCount
                                                                  : kRuntimeSemaphores;
  for (LONG i = 0; i < count; ++i) CloseHandle(g_runtimeSemaphores[i]);
}

}  // namespace

// The import slot the renamed calls go through.
extern "C" decltype(&CreateRuntimeSemaphore) const kCreateRuntimeSemaphore
    __asm__("__imp__CreateRuntimeSemaphore@16") = &CreateRuntimeSemaphore;

namespace {

// The record of the exceptions a thread has caught and not yet finished with, as the
// C++ ABI lays it out.
struct ExceptionGlobals {
  void* caughtExceptions;
  unsigned int uncaughtExceptions;
};

void WINAPI FreeExceptionGlobals(void* globals) { std::free(globals); }

// Made when the library is loaded (after its static objects, none of which throws), freed
// with every thread's record when it is freed.
DWORD g_exceptionSlot = FLS_OUT_OF_INDEXES;

}  // namespace

extern "C" ExceptionGlobals* __cxa_get_globals() {
  // The read must leave the last error as it was: a caller may be about to report it.
  const DWORD lastError = GetLastError();
  auto* globals = static_cast<ExceptionGlobals*>(FlsGetValue(g_exceptionSlot));
  if (globals == nullptr) {
    globals = static_cast<ExceptionGlobals*>(std::calloc(1, sizeof *globals));
    // As the run-time's own: without this record no exception can be handled.
    if (globals == nullptr || !FlsSetValue(g_exceptionSlot, globals)) std::abort();
  }
  SetLastError(lastError);
  return globals;
}

extern "C" ExceptionGlobals* __cxa_get_globals_fast() { return __cxa_get_globals(); }

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void* reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      g_exceptionSlot = FlsAlloc(FreeExceptionGlobals);
      return g_exceptionSlot != FLS_OUT_OF_INDEXES;
    case DLL_PROCESS_DETACH:
      // At the process's end the system takes everything back, and other threads may
      // have been stopped anywhere: only a free of the library releases.
      if (reserved == nullptr) {
        if (g_exceptionSlot != FLS_OUT_OF_INDEXES) FlsFree(g_exceptionSlot);
        __gnu_cxx::__freeres();
        // The frames are taken out of the unwinder's table after this, under its lock;
        // no other thread unwinds through this library any more, so that lock is
        // taken without its semaphore.
        CloseRuntimeSemaphores();
      }
      return TRUE;
  }
  return TRUE;
}
