#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "lib/executor.hpp"

namespace talko {

// Runs every task at once on a thread of its own, so no task ever waits in a queue behind
// others (a stop's upload behind hung logins). For the few tasks of a recording's life.
//
// If the system refuses a thread the task runs on the caller's thread instead: late beats never.
// The destructor waits for the tasks still running.
class ThreadPerTaskExecutor final : public Executor {
 public:
  ThreadPerTaskExecutor() = default;
  ~ThreadPerTaskExecutor() override;

  void post(std::function<void()> task) override;

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;  // under mutex_
};

// Runs a task inside the boundary every executor keeps: nothing it throws reaches std::terminate.
void run_task_contained(const std::function<void()>& task) noexcept;

}  // namespace talko
