#pragma once

#include <functional>

namespace talko {

// A unit of work handed to a worker. Move-only, so a task may own what it works on (a finished
// meeting) without sharing it.
using Task = std::move_only_function<void()>;

// Runs tasks on worker threads, for the commands that wait on the network or the sound server.
// post() may be called from any thread and never blocks on the task itself. A task that
// throws is contained by the executor: it never terminates the process.
class Executor {
 public:
  virtual ~Executor() = default;
  // False when no worker could be had (the system refused a thread): the task has then been
  // destroyed unrun, and the caller answers for it.
  [[nodiscard]] virtual bool post(Task task) = 0;
};

}  // namespace talko
