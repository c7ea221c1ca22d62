#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/executor.hpp"

namespace talko {

// A fixed pool of worker threads. Tasks still queued when the pool is destroyed are dropped;
// running ones are waited for.
class ThreadPoolExecutor final : public Executor {
 public:
  explicit ThreadPoolExecutor(unsigned workers = 4);
  ~ThreadPoolExecutor() override;

  // Always queues: true.
  [[nodiscard]] bool post(Task task) override;

 private:
  void work(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Task> queue_;
  std::vector<std::jthread> workers_;
};

}  // namespace talko
