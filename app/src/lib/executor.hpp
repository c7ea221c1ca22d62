#pragma once

#include <functional>

namespace talko {

// Runs tasks on worker threads, for the commands that wait on the network.
// post() may be called from any thread and never blocks on the task itself. A task that
// throws is contained by the executor: it never terminates the process.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void post(std::function<void()> task) = 0;
};

}  // namespace talko
