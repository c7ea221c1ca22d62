#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/executor.hpp"

namespace talko {

// Worker threads for the commands that wait on the network. `workers` threads wait for tasks for
// the pool's whole life; a task posted while all of them are busy gets a thread of its own for its
// length, so tasks that wait long (logins held by a silent server until their time-out) never
// hold up the next one. Tasks still queued when the pool is destroyed are dropped; running ones
// are waited for.
class ThreadPoolExecutor final : public Executor {
 public:
  explicit ThreadPoolExecutor(unsigned workers = 4);
  ~ThreadPoolExecutor() override;

  // Always queues: true.
  [[nodiscard]] bool post(Task task) override;

 private:
  void work(std::stop_token stop);
  void run_beside(Task task);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Task> queue_;  // under mutex_
  std::size_t idle_ = 0;    // workers waiting for a task, under mutex_
  std::size_t beside_ = 0;  // tasks running on threads of their own, under mutex_
  std::condition_variable beside_ended_;
  std::vector<std::jthread> workers_;
};

}  // namespace talko
