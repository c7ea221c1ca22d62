#include "lib/thread_per_task_executor.hpp"

#include <cstdio>
#include <exception>
#include <thread>

namespace talko {

void run_task_contained(Task& task) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "task failed\n");
  }
}

void ThreadPerTaskExecutor::start_detached_thread(Task body) { std::thread(std::move(body)).detach(); }

ThreadPerTaskExecutor::~ThreadPerTaskExecutor() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return running_ == 0; });
}

bool ThreadPerTaskExecutor::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  auto done = [this] {
    std::lock_guard lock(mutex_);
    if (--running_ == 0) ended_.notify_all();
  };
  try {
    start_([task = std::move(task), done]() mutable {
      run_task_contained(task);
      // What the task owns goes before the executor may be destroyed.
      task = nullptr;
      done();
    });
    return true;
  } catch (...) {
    // The body and the task in it were destroyed unrun.
    done();
    return false;
  }
}

}  // namespace talko
