#pragma once

#include <deque>

#include "lib/executor.hpp"

namespace talko::testing {

// Holds posted tasks until the test runs them, so a test sees exactly when an async command
// answers. With `refuse` set it behaves as a system that gives no thread: each task is dropped
// unrun and post() answers false.
class ManualExecutor final : public Executor {
 public:
  bool post(Task task) override {
    if (refuse) return false;
    tasks.push_back(std::move(task));
    return true;
  }
  void run_all() {
    while (!tasks.empty()) {
      auto t = std::move(tasks.front());
      tasks.pop_front();
      t();
    }
  }
  std::deque<Task> tasks;
  bool refuse = false;
};

}  // namespace talko::testing
