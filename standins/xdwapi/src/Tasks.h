// Threads that run the tasks of one codec call in the order they are posted, so the
// work of a page spreads over the cores while the caller goes on. The threads belong to
// their owner and are joined when it goes: none outlives the call that started it.
#pragma once

#include <windows.h>

#include <deque>
#include <vector>

namespace xdw {

// The number of processors the system reports, at least 1.
unsigned Processors();

class Task {
 public:
  virtual ~Task() = default;
  // Runs on a worker thread (or on the caller's when there is none); must not throw.
  virtual void Run() = 0;

 private:
  friend class TaskThreads;
  bool pending_ = false;  // posted and not yet run; guarded by the owner's lock
};

class TaskThreads {
 public:
  TaskThreads() = default;
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;
  // Tasks still queued are dropped; those running are waited for.
  ~TaskThreads() { Stop(); }

  // Starts up to `count` threads (fewer when the system will not give more), unless
  // some are running already.
  void Start(unsigned count);
  void Stop();
  unsigned Count() const { return static_cast<unsigned>(threads_.size()); }
  // `task` must stay alive until Wait for it returns, or until Stop. Without threads it
  // runs here and now.
  void Post(Task* task);
  void Wait(Task* task);

 private:
  static DWORD WINAPI Main(void* self);
  void Serve();

  SRWLOCK lock_ = SRWLOCK_INIT;
  CONDITION_VARIABLE posted_ = CONDITION_VARIABLE_INIT;
  CONDITION_VARIABLE finished_ = CONDITION_VARIABLE_INIT;
  std::deque<Task*> queue_;  // not owned
  bool stopping_ = false;
  // Owned: Stop() closes each. Raw here, since the benchmark's tool reads this header
  // without the owners header.
  std::vector<HANDLE> threads_;
};

}  // namespace xdw
