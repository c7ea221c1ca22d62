#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "lib/executor.hpp"

namespace talko {

// Runs every task at once on a thread of its own, so no task ever waits in a queue behind
// others (a stop's upload behind hung logins). For the few tasks of a recording's life.
//
// When the system refuses a thread, post() answers false and the task is dropped unrun: never
// run on the caller's thread, which is the window's. The destructor waits for the tasks still
// running.
class ThreadPerTaskExecutor final : public Executor {
 public:
  // Starts `body` on a new detached thread; throws std::system_error when the system refuses.
  using ThreadStarter = std::function<void(Task body)>;
  static void start_detached_thread(Task body);

  explicit ThreadPerTaskExecutor(ThreadStarter start = start_detached_thread) : start_(std::move(start)) {}
  ~ThreadPerTaskExecutor() override;

  [[nodiscard]] bool post(Task task) override;

 private:
  ThreadStarter start_;
  std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;  // under mutex_
};

// Runs a task inside the boundary every executor keeps: nothing it throws reaches std::terminate.
void run_task_contained(Task& task) noexcept;

}  // namespace talko
