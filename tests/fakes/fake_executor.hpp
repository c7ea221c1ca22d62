#pragma once

#include <deque>
#include <functional>

#include "lib/executor.hpp"

namespace talko::testing {

// Holds posted tasks until the test runs them, so a test sees exactly when an async command
// answers.
class ManualExecutor final : public Executor {
 public:
  void post(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  void run_all() {
    while (!tasks.empty()) {
      auto t = std::move(tasks.front());
      tasks.pop_front();
      t();
    }
  }
  std::deque<std::function<void()>> tasks;
};

}  // namespace talko::testing
