#include "recording/capture_thread.hpp"

#include <utility>

#include "recording/audio_constants.hpp"

namespace talko {

CaptureThread& CaptureThread::operator=(CaptureThread&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(other.thread_);
    exit_ = std::move(other.exit_);
  }
  return *this;
}

CaptureThread::~CaptureThread() {
  // A joinable std::thread destroyed at exit would call std::terminate.
  if (thread_.joinable()) thread_.detach();
}

CaptureThread CaptureThread::launch(std::function<void()> body) {
  CaptureThread t;
  t.exit_ = std::make_shared<Exit>();
  t.thread_ = std::thread([body = std::move(body), exit = t.exit_]() mutable {
    try {
      body();
    } catch (...) {
      // An unexpected failure inside a capture thread ends that thread only.
    }
    body = nullptr;  // release the buffers and the flag before reporting the end
    {
      std::lock_guard lock(exit->mutex);
      exit->done = true;
    }
    exit->cv.notify_all();
  });
  return t;
}

bool CaptureThread::ended() const {
  if (!exit_) return true;
  std::lock_guard lock(exit_->mutex);
  return exit_->done;
}

bool CaptureThread::join_until(std::chrono::steady_clock::time_point deadline) {
  if (!thread_.joinable()) return true;
  bool done = true;
  if (exit_) {
    std::unique_lock lock(exit_->mutex);
    done = exit_->cv.wait_until(lock, deadline, [this] { return exit_->done; });
  }
  if (done) {
    thread_.join();
  } else {
    thread_.detach();
  }
  return done;
}

void keep_capturing(StopSignal& stop) {
  while (!stop.is_set()) stop.wait_for(STOP_POLL_INTERVAL);
}

}  // namespace talko
