#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "recording/stop_signal.hpp"

namespace talko {

// One capture thread, whose end can be awaited with a time limit.
//
// The body runs inside a catch-all: an exception thrown from it counts as a thread that ended
// and never terminates the process. A CaptureThread destroyed while its thread still runs
// detaches it (the application ends its process without waiting for a recording in progress).
class CaptureThread {
 public:
  CaptureThread() = default;
  CaptureThread(CaptureThread&& other) noexcept = default;
  CaptureThread& operator=(CaptureThread&& other) noexcept;
  ~CaptureThread();

  // Starts body on a new plain thread. Throws std::system_error when the system refuses to
  // create a thread, and nothing has started then.
  static CaptureThread launch(std::function<void()> body);

  // True once the body has returned or thrown and released what it held.
  bool ended() const;

  // Waits until the body has ended or the deadline has passed. Ended: joins (at once) and
  // answers true. Otherwise detaches the still running thread and answers false, so the caller
  // can never hang on a thread stuck in a library call.
  bool join_until(std::chrono::steady_clock::time_point deadline);

 private:
  struct Exit {
    mutable std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };

  std::thread thread_;
  std::shared_ptr<Exit> exit_;
};

// The body of a capture thread while its stream runs: looks at `stop`, and while it is false
// sleeps STOP_POLL_INTERVAL (woken at once by the stop). The first look comes before the first
// sleep. The stream's handlers fill the buffer meanwhile on the sound server's thread.
void keep_capturing(StopSignal& stop);

// How a recording starts its threads: CaptureThread::launch, or in tests a launcher that
// refuses on demand.
using ThreadLauncher = std::function<CaptureThread(std::function<void()>)>;

}  // namespace talko
