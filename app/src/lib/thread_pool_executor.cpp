#include "lib/thread_pool_executor.hpp"

#include "lib/thread_per_task_executor.hpp"

namespace talko {

ThreadPoolExecutor::ThreadPoolExecutor(unsigned workers) {
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back([this](std::stop_token stop) { work(stop); });
  }
}

ThreadPoolExecutor::~ThreadPoolExecutor() {
  for (auto& w : workers_) w.request_stop();
  wake_.notify_all();
  workers_.clear();  // joins
}

bool ThreadPoolExecutor::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void ThreadPoolExecutor::work(std::stop_token stop) {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    run_task_contained(task);
  }
}

}  // namespace talko
