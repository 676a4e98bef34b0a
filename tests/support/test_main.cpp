// The main of every test executable: runs the tests, then lets the process end only once
// no thread of it is still starting. Under Wine 8 (i386) a process that ends while one of
// its threads is starting can die of SIGSEGV instead of exiting: the thread takes the end
// signal before Wine has set its %gs, and Wine's handler faults on it. GoogleTest starts
// a watcher thread for the main thread as the tests begin, so a test of a millisecond
// that passed became a crash at exit whenever that thread started slowly under load.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>

#include "testkit.h"

namespace {

// Threads past their start-up (the loader has attached them), less those that ended.
std::atomic<long> g_startedThreads{0};

void NTAPI CountThreads(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH) ++g_startedThreads;
  if (reason == DLL_THREAD_DETACH) --g_startedThreads;
}

// Waits until every thread but this one has passed its start-up, for a few seconds at
// most: a thread left suspended never starts. One ended without its detach (terminated)
// can only cut the wait short.
void WaitForStartingThreads() {
  for (int ms = 0; ms < 5000 && testkit::ProcessThreadCount() > 1 + g_startedThreads; ++ms) Sleep(1);
}

}  // namespace

// The loader calls the image's TLS callbacks as every thread starts and ends.
extern "C" __attribute__((section(".CRT$XLY"), used)) const PIMAGE_TLS_CALLBACK
    twinleaf_count_threads = CountThreads;

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  const int result = RUN_ALL_TESTS();
  WaitForStartingThreads();
  return result;
}
