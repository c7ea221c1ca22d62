#pragma once

#include <pulse/mainloop.h>
#include <sys/poll.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace talko::pulse {

// libpulse's main loop on a thread of its own, like pa_threaded_mainloop, that can take in what
// the server sends in rounds instead of the moment it comes.
//
// The server sends a record stream's sound as often as its device renders, and a monitor
// renders as often as its busiest player asks: a call app with 20 ms of buffering makes that
// every 5 ms, whatever fragment the stream asked for, and each packet woke the thread. With a
// round of `take_in_every`, once the loop has read a round's first delivery it sleeps until the
// round's end (or until an owner has made a libpulse call, or a timer of libpulse's is due), then
// reads all that came meanwhile in one go; `on_caught_up` then hands it on. A round begins with
// the first delivery after a quiet moment, which is read at once, so a stream can date it by
// its arrival and what follows it by continuity. Zero: every packet is taken in as it comes, as
// with pa_threaded_mainloop.
//
// The lock is recursive and held by the loop's thread except while it waits; callbacks run
// with it held. Owners make their libpulse calls inside lock()/unlock(); the unlock cuts the
// wait short, so requests go out at once.
class PulseLoop {
 public:
  // A stopped loop (no thread yet), or libpulse's failure text.
  static std::expected<std::unique_ptr<PulseLoop>, std::string> create(
      std::chrono::microseconds take_in_every);

  // Stops the thread if it runs, then frees the loop. Not on the loop's thread, not under the
  // lock.
  ~PulseLoop();

  PulseLoop(const PulseLoop&) = delete;
  PulseLoop& operator=(const PulseLoop&) = delete;

  pa_mainloop_api* api() { return pa_mainloop_get_api(loop_); }

  bool start();

  // Under the lock: from now on every packet is taken in as it comes.
  void take_in_as_it_comes() { take_in_every_ = std::chrono::microseconds::zero(); }
  // Ends the loop after its current step and joins the thread. Not under the lock.
  void stop();

  void lock() { mutex_.lock(); }
  void unlock();

  // Loop thread, under the lock, once everything the server sent so far has been read and the
  // loop is about to wait: answers whether it did anything (a libpulse call may have queued
  // something for the server, which goes out before the loop waits). Set under the lock.
  std::function<bool()> on_caught_up;

  // Loop thread (in a callback): whether what is being read now is a round's first delivery,
  // which came just now, rather than what waited for the round's end. Always true without
  // rounds.
  bool reading_as_it_comes() const { return first_of_round_ || !reads_in_rounds(); }

  // Whether what the server sends is taken in rounds. Set before any stream is made on the loop
  // (at its creation, or by take_in_as_it_comes right after connecting) and unchanged after.
  bool reads_in_rounds() const { return take_in_every_ > std::chrono::microseconds::zero(); }

  // Owner thread, without the lock: makes the loop read what the server has sent without
  // waiting for the round, and returns once `on_caught_up` has handed it on (or at `deadline`).
  // For a stop, so the last moments before it reach the recording.
  void take_in_now(std::chrono::steady_clock::time_point deadline);

 private:
  explicit PulseLoop(std::chrono::microseconds take_in_every) : take_in_every_(take_in_every) {}
  static int poll(pollfd* fds, unsigned long count, int timeout_ms, void* self);
  int poll_rounds(pollfd* fds, unsigned long count, int timeout_ms);
  int poll_now(pollfd* fds, unsigned long count);
  void wait_for_round(std::chrono::steady_clock::time_point until);
  void wake();

  pa_mainloop* loop_ = nullptr;
  std::chrono::microseconds take_in_every_;  // changed only under mutex_, before any stream
  int wake_fd_ = -1;  // an eventfd: an owner's call, a stop, or a take_in_now cut the wait short
  std::recursive_mutex mutex_;
  std::thread thread_;
  // The loop thread's own.
  std::chrono::steady_clock::time_point next_round_{};
  bool holding_ = false;         // a round's first delivery was read; the rest waits for its end
  bool first_of_round_ = false;  // the step running now reads a round's first delivery
  // Under mutex_.
  std::uint64_t take_in_asked_ = 0;  // take_in_now calls so far
  std::uint64_t taken_in_ = 0;       // those answered: everything sent before it was handed on
  std::condition_variable_any taken_in_changed_;
};

}  // namespace talko::pulse
