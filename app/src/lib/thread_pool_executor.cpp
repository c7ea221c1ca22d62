/*
 * Runs posted tasks on a fixed set of workers that sleep on wake_, or on a detached thread when no
 * worker is free to take one. post() chooses between the two under mutex_, which guards the queue
 * and both counters. Destruction joins the workers first, then waits until beside_ is zero,
 * because the detached threads still use the pool's members as they end.
 */
#include "lib/thread_pool_executor.hpp"

#include <memory>
#include <system_error>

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
  std::unique_lock lock(mutex_);
  beside_ended_.wait(lock, [this] { return beside_ == 0; });
}

bool ThreadPoolExecutor::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    // A notified worker stays counted in idle_ until it holds the lock again, so the tasks already
    // queued are weighed against it: with 2 idle and 2 queued, both workers are spoken for and a
    // third task runs beside.
    if (idle_ <= queue_.size()) {
      ++beside_;
    } else {
      queue_.push_back(std::move(task));
      task = nullptr;
    }
  }
  if (task) {
    run_beside(std::move(task));
  } else {
    wake_.notify_one();
  }
  return true;
}

void ThreadPoolExecutor::run_beside(Task task) {
  // Shared, so the task is still here to queue when the system refuses the thread.
  auto shared = std::make_shared<Task>(std::move(task));
  try {
    std::thread([this, shared] {
      run_task_contained(*shared);
      std::lock_guard lock(mutex_);
      if (--beside_ == 0) beside_ended_.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the task waits for a worker like any other.
    {
      std::lock_guard lock(mutex_);
      --beside_;
      queue_.push_back(std::move(*shared));
    }
    wake_.notify_one();
  }
}

void ThreadPoolExecutor::work(std::stop_token stop) {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      const bool got = wake_.wait(lock, stop, [this] { return !queue_.empty(); });
      --idle_;
      if (!got) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    run_task_contained(task);
  }
}

}  // namespace talko
