#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/pulse/pulse_loop.hpp"

namespace talko::pulse {

using Clock = std::chrono::steady_clock;

// The sound server's text for an error code, or for the context's last error
// ("Connection refused", "No such entity", "Entity killed", "Timeout", ...).
std::string pulse_error(int code);
std::string pulse_error(pa_context* context);

// Why opening something on the sound server did not succeed: the server's reason, or the
// recording's stop, which is not a failure.
struct OpenFailure {
  std::string reason;
  bool stopped = false;
};

// One main loop on its own thread (PulseLoop) and one context connected to the sound server. Its owner is the
// thread that chooses the microphone, or one source's capture: each of a recording's two streams has a
// connection (and a loop thread) of its own, which it replaces when the server comes back.
//
// An owner makes its libpulse calls inside a Lock. libpulse runs the callbacks on the loop's own
// thread with that lock already held, so a callback never locks it; callbacks only note what
// happened through record() and never block. The owner waits on a condition variable of its own,
// never inside libpulse, so each wait ends at its deadline, at the recording's stop, or when the
// connection breaks, whatever the server does.
class PulseConnection {
 public:
  // Connects to `server` (empty: libpulse's usual choice of server), never spawning a server.
  // `take_in_every`: how often the loop takes in what the server sent (PulseLoop); zero: as it
  // comes.
  static std::expected<std::unique_ptr<PulseConnection>, OpenFailure> connect(
      const std::string& server, Clock::time_point deadline, const std::stop_token& stop,
      std::chrono::microseconds take_in_every = {});

  // Disconnects and stops the loop's thread: once it returns no callback of this connection
  // runs. Does not wait for the server. Must be called without the lock, off the loop thread,
  // after the owner's streams and operations are gone.
  ~PulseConnection();

  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  pa_context* context() const { return context_; }

  // True once the context has failed or ended (the server went away); a new stream needs a new
  // connection then.
  bool broken() {
    std::lock_guard lock(record_mutex_);
    return broken_;
  }

  // Holds the loop's lock for the owner's libpulse calls.
  class Lock {
   public:
    explicit Lock(PulseConnection& c) : loop_(*c.loop_) { loop_.lock(); }
    ~Lock() { loop_.unlock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    PulseLoop& loop_;
  };

  // Under the loop's lock: `hand_on` runs on the loop's thread, under its lock, each time the
  // loop has read all the server sent so far, and answers whether it handed anything on. A
  // stream that takes its blocks there dates a round's blocks against the end of the round.
  // `key` names it for remove_reader.
  void add_reader(const void* key, std::function<bool()> hand_on);
  void remove_reader(const void* key);
  // Under the loop's lock, before any stream is made on the connection: every packet is taken
  // in as it comes, without rounds.
  void take_in_as_it_comes() { loop_->take_in_as_it_comes(); }
  // True when the loop takes in rounds, so readers take their blocks at the round's end.
  bool reads_in_rounds() const { return loop_->reads_in_rounds(); }
  // Loop thread: see PulseLoop::reading_as_it_comes.
  bool reading_as_it_comes() const { return loop_->reading_as_it_comes(); }
  // Owner thread, without the lock: see PulseLoop::take_in_now.
  void take_in_now(Clock::time_point deadline) { loop_->take_in_now(deadline); }

  enum class WaitEnd { kReady, kBroken, kStopped, kTimedOut };

  // Owner thread, without the loop's lock: waits until ready() holds (evaluated under the
  // record lock), the context fails, `stop` is requested, or the deadline passes. Several
  // owners may wait at once, each for its own ready().
  template <class Ready>
  WaitEnd wait(Ready&& ready, Clock::time_point deadline, const std::stop_token& stop) {
    std::stop_callback wake(stop, [this] { notify(); });
    std::unique_lock lock(record_mutex_);
    for (;;) {
      if (ready()) return WaitEnd::kReady;
      if (broken_) return WaitEnd::kBroken;
      if (stop.stop_requested()) return WaitEnd::kStopped;
      if (wake_.wait_until(lock, deadline) == std::cv_status::timeout) {
        if (ready()) return WaitEnd::kReady;
        return broken_ ? WaitEnd::kBroken : WaitEnd::kTimedOut;
      }
    }
  }

  // Callback side (loop thread): applies change() under the record lock and wakes the owner.
  template <class Change>
  void record(Change&& change) {
    {
      std::lock_guard lock(record_mutex_);
      change();
    }
    wake_.notify_all();
  }

  // The failure for a wait that did not end ready; the reason is read under the loop's lock.
  OpenFailure failure(WaitEnd end);

 private:
  PulseConnection() = default;
  void notify() {
    record([] {});
  }
  static void on_context_state(pa_context* c, void* self);

  std::unique_ptr<PulseLoop> loop_;
  pa_context* context_ = nullptr;
  std::vector<std::pair<const void*, std::function<bool()>>> readers_;  // under the loop's lock
  std::mutex record_mutex_;
  std::condition_variable wake_;
  bool ready_ = false;   // under record_mutex_
  bool broken_ = false;  // under record_mutex_: the context failed or was terminated
};

}  // namespace talko::pulse
