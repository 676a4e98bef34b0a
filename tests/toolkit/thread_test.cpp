// Worker threads: the thread object's auto-delete against a handle kept after the
// thread ended, the creation flags and priority, and the module state a thread
// starts with.
#include <afxwin.h>

#include "Owners.h"

#include "uitest.h"

#include <gtest/gtest.h>

namespace {

struct Probe {
  UniqueHandle go{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  UniqueHandle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  AFX_MODULE_STATE* stateSeen = nullptr;
  HINSTANCE resourceSeen = nullptr;
};

UINT ProbeProc(LPVOID param) {
  auto* probe = static_cast<Probe*>(param);
  WaitForSingleObject(probe->go.get(), INFINITE);
  probe->stateSeen = AfxGetModuleState();
  probe->resourceSeen = AfxGetResourceHandle();
  SetEvent(probe->done.get());
  return 42;
}

// The first thread of a process, and the first count, make the system set up
// objects that it keeps: both are done once before anything is counted.
void WarmUp() {
  uitest::CountProcessObjects();
  Probe probe;
  SetEvent(probe.go.get());
  CWinThread* thread = AfxBeginThread(ProbeProc, &probe, THREAD_PRIORITY_NORMAL, 0,
                                      CREATE_SUSPENDED);
  ASSERT_NE(thread, nullptr);
  thread->m_bAutoDelete = FALSE;
  thread->ResumeThread();
  WaitForSingleObject(thread->m_hThread, INFINITE);
  delete thread;
}

TEST(WorkerThread, AutoDeleteReleasesEverythingWhenTheThreadEnds) {
  WarmUp();
  Probe probe;
  const uitest::ProcessCounts before = uitest::CountProcessObjects();
  CWinThread* thread = AfxBeginThread(ProbeProc, &probe);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(thread->m_bAutoDelete) << "auto-delete is the default";
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread->m_hThread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  SetEvent(probe.go.get());
  WaitForSingleObject(probe.done.get(), INFINITE);
  // The object and its handle go once the procedure has returned.
  EXPECT_TRUE(uitest::WaitUntil([&] { return uitest::CountProcessObjects() == before; }))
      << testing::PrintToString(uitest::CountProcessObjects()) << " after, "
      << testing::PrintToString(before) << " before";
}

TEST(WorkerThread, HandleKeptValidAfterTheThreadEnded) {
  WarmUp();
  Probe probe;
  const uitest::ProcessCounts before = uitest::CountProcessObjects();
  CWinThread* thread = AfxBeginThread(ProbeProc, &probe, THREAD_PRIORITY_NORMAL, 0,
                                      CREATE_SUSPENDED);
  ASSERT_NE(thread, nullptr);
  thread->m_bAutoDelete = FALSE;
  SetEvent(probe.go.get());
  EXPECT_EQ(WaitForSingleObject(probe.done.get(), 100), WAIT_TIMEOUT) << "ran while suspended";
  EXPECT_EQ(thread->ResumeThread(), 1u);
  ASSERT_EQ(WaitForSingleObject(thread->m_hThread, uitest::kWaitMs), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread->m_hThread, &code));
  EXPECT_EQ(code, 42u);
  delete thread;
  EXPECT_TRUE(uitest::WaitUntil([&] { return uitest::CountProcessObjects() == before; }))
      << testing::PrintToString(uitest::CountProcessObjects()) << " after, "
      << testing::PrintToString(before) << " before";
}

TEST(WorkerThread, StartThatFailsGivesNullAndLeavesNothing) {
  WarmUp();
  Probe probe;
  SetEvent(probe.go.get());
  const uitest::ProcessCounts before = uitest::CountProcessObjects();
  // No 32-bit process can reserve a stack of nearly 2 GiB.
  EXPECT_EQ(AfxBeginThread(ProbeProc, &probe, THREAD_PRIORITY_NORMAL, 0x7FFF0000u, 0),
            nullptr);
  EXPECT_EQ(probe.stateSeen, nullptr) << "the procedure never ran";
  EXPECT_EQ(uitest::CountProcessObjects(), before);
}

TEST(WorkerThread, PriorityIsApplied) {
  const int priorities[] = {THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_BELOW_NORMAL,
                            THREAD_PRIORITY_ABOVE_NORMAL};
  for (int priority : priorities) {
    Probe probe;
    CWinThread* thread = AfxBeginThread(ProbeProc, &probe, priority, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    thread->m_bAutoDelete = FALSE;
    EXPECT_EQ(GetThreadPriority(thread->m_hThread), priority);
    SetEvent(probe.go.get());
    thread->ResumeThread();
    WaitForSingleObject(thread->m_hThread, INFINITE);
    delete thread;
  }
}

TEST(WorkerThread, InheritsTheStartingThreadsModuleState) {
  // A state naming another module: what a guarded export of a library sets.
  AFX_MODULE_STATE other = {reinterpret_cast<HINSTANCE>(0x10000000),
                            reinterpret_cast<HINSTANCE>(0x10000000), INVALID_HANDLE_VALUE};
  struct Case {
    const char* what;
    AFX_MODULE_STATE* guard;
    AFX_MODULE_STATE* expected;
    HINSTANCE expectedResource;
  };
  const Case cases[] = {
      {"no guard", nullptr, AfxGetModuleState(), GetModuleHandleW(nullptr)},
      {"inside a guard", &other, &other, other.m_hCurrentResourceHandle},
  };
  for (const Case& c : cases) {
    Probe probe;
    SetEvent(probe.go.get());
    CWinThread* thread;
    {
      AFX_MAINTAIN_STATE2 guard(c.guard ? c.guard : AfxGetModuleState());
      thread = AfxBeginThread(ProbeProc, &probe, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
      ASSERT_NE(thread, nullptr);
      thread->m_bAutoDelete = FALSE;
    }
    // Resumed after the guard has ended: what counts is the state at the start.
    thread->ResumeThread();
    WaitForSingleObject(thread->m_hThread, INFINITE);
    delete thread;
    EXPECT_EQ(probe.stateSeen, c.expected) << c.what;
    EXPECT_EQ(probe.resourceSeen, c.expectedResource) << c.what;
  }
  EXPECT_EQ(AfxGetResourceHandle(), GetModuleHandleW(nullptr)) << "the guard restored it";
}

}  // namespace
