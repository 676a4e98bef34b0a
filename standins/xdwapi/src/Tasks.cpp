// Worker threads for the codec: one queue under a slim lock, with condition variables
// for "posted" and "finished", which wait in the process without a kernel object each.
#include "Tasks.h"

#include "Owners.h"

#include <algorithm>

namespace xdw {

namespace {

// zlib needs little stack; a small reservation keeps many workers cheap in a 32-bit
// address space.
constexpr SIZE_T kWorkerStack = 256 << 10;

class Locked {
 public:
  explicit Locked(SRWLOCK* lock) : lock_(lock) { AcquireSRWLockExclusive(lock_); }
  ~Locked() { ReleaseSRWLockExclusive(lock_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  SRWLOCK* lock_;
};

}  // namespace

unsigned Processors() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return std::max(1u, static_cast<unsigned>(info.dwNumberOfProcessors));
}

void TaskThreads::Start(unsigned count) {
  if (!threads_.empty()) return;
  stopping_ = false;
  threads_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    HANDLE t = CreateThread(nullptr, kWorkerStack, Main, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!t) break;  // fewer workers; with none, tasks run in the caller
    threads_.push_back(t);
  }
}

void TaskThreads::Stop() {
  {
    Locked hold(&lock_);
    stopping_ = true;
    for (Task* t : queue_) t->pending_ = false;
    queue_.clear();
  }
  WakeAllConditionVariable(&posted_);
  WakeAllConditionVariable(&finished_);
  if (threads_.empty()) return;
  std::vector<UniqueHandle> ended;
  for (HANDLE t : threads_) ended.emplace_back(t);
  WaitForMultipleObjects(static_cast<DWORD>(threads_.size()), threads_.data(), TRUE, INFINITE);
  threads_.clear();
}

void TaskThreads::Post(Task* task) {
  if (threads_.empty()) {
    task->Run();
    return;
  }
  {
    Locked hold(&lock_);
    task->pending_ = true;
    queue_.push_back(task);
  }
  WakeConditionVariable(&posted_);
}

void TaskThreads::Wait(Task* task) {
  Locked hold(&lock_);
  while (task->pending_) SleepConditionVariableSRW(&finished_, &lock_, INFINITE, 0);
}

DWORD WINAPI TaskThreads::Main(void* self) {
  static_cast<TaskThreads*>(self)->Serve();
  return 0;
}

void TaskThreads::Serve() {
  Locked hold(&lock_);
  for (;;) {
    while (queue_.empty() && !stopping_) SleepConditionVariableSRW(&posted_, &lock_, INFINITE, 0);
    if (stopping_) return;
    Task* task = queue_.front();
    queue_.pop_front();
    ReleaseSRWLockExclusive(&lock_);
    task->Run();
    AcquireSRWLockExclusive(&lock_);
    task->pending_ = false;
    WakeAllConditionVariable(&finished_);
  }
}

}  // namespace xdw
