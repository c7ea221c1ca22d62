#include "lib/thread_per_task_executor.hpp"

#include <cstdio>
#include <exception>
#include <thread>

namespace talko {

void run_task_contained(const std::function<void()>& task) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "task failed\n");
  }
}

ThreadPerTaskExecutor::~ThreadPerTaskExecutor() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return running_ == 0; });
}

void ThreadPerTaskExecutor::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  auto done = [this] {
    std::lock_guard lock(mutex_);
    if (--running_ == 0) ended_.notify_all();
  };
  try {
    std::thread([task, done] {
      run_task_contained(task);
      done();
    }).detach();
  } catch (...) {
    run_task_contained(task);
    done();
  }
}

}  // namespace talko
