#include "platform/linux/pulse/pulse_loop.hpp"

#include <pthread.h>
#include <pulse/def.h>
#include <pulse/error.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>

namespace talko::pulse {
namespace {

using Clock = std::chrono::steady_clock;

timespec to_timespec(Clock::duration d) {
  if (d < Clock::duration::zero()) d = Clock::duration::zero();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d - s);
  return timespec{static_cast<time_t>(s.count()), static_cast<long>(ns.count())};
}

// poll() until `deadline` (none: for ever), retrying after a signal.
int poll_until(pollfd* fds, unsigned long count, std::optional<Clock::time_point> deadline) {
  for (;;) {
    int r;
    if (deadline) {
      const timespec left = to_timespec(*deadline - Clock::now());
      r = ppoll(fds, count, &left, nullptr);
    } else {
      r = ppoll(fds, count, nullptr, nullptr);
    }
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

std::expected<std::unique_ptr<PulseLoop>, std::string> PulseLoop::create(
    std::chrono::microseconds take_in_every) {
  std::unique_ptr<PulseLoop> self(new PulseLoop(take_in_every));
  self->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  self->loop_ = pa_mainloop_new();
  if (self->wake_fd_ < 0 || !self->loop_) return std::unexpected(pa_strerror(PA_ERR_INTERNAL));
  pa_mainloop_set_poll_func(self->loop_, &PulseLoop::poll, self.get());
  return self;
}

PulseLoop::~PulseLoop() {
  stop();
  if (loop_) pa_mainloop_free(loop_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

bool PulseLoop::start() {
  try {
    thread_ = std::thread([this] {
      // Named from inside: for the calling thread the name is a prctl, where naming another
      // thread opens /proc/self/task/N/comm for writing, which the app otherwise never does.
      pthread_setname_np(pthread_self(), "pulse-loop");
      std::lock_guard lock(mutex_);
      pa_mainloop_run(loop_, nullptr);
    });
  } catch (...) {
    return false;
  }
  return true;
}

void PulseLoop::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    pa_mainloop_quit(loop_, 0);
  }
  wake();
  thread_.join();
}

void PulseLoop::unlock() {
  mutex_.unlock();
  wake();
}

void PulseLoop::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = write(wake_fd_, &one, sizeof one);
}

void PulseLoop::take_in_now(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (!thread_.joinable()) return;
  const std::uint64_t mine = ++take_in_asked_;
  // Whichever wait the loop is in: its own between rounds, or libpulse's for the server.
  pa_mainloop_wakeup(loop_);
  wake();
  taken_in_changed_.wait_until(lock, deadline, [&] { return taken_in_ >= mine; });
}

int PulseLoop::poll(pollfd* fds, unsigned long count, int timeout_ms, void* self) {
  return static_cast<PulseLoop*>(self)->poll_rounds(fds, count, timeout_ms);
}

// Loop thread, entered and left with the lock held (libpulse calls it from pa_mainloop_run).
// A round: the first delivery after a quiet moment is read at once (so a stream can date it by
// its arrival), then the loop sleeps until the round's end, reads all that came meanwhile, hands
// it on, and waits for the next first delivery.
int PulseLoop::poll_rounds(pollfd* fds, unsigned long count, int timeout_ms) {
  const std::optional<Clock::time_point> timeout =
      timeout_ms < 0 ? std::nullopt : std::optional(Clock::now() + std::chrono::milliseconds(timeout_ms));
  const bool rounds = reads_in_rounds();
  if (first_of_round_) {
    // libpulse reads a packet in parts (its header, then its sound, one read a step), so the
    // round's first delivery may not be complete after the first step: what is there already
    // came with it, and is read as it comes too, not dated by the round's end.
    const int ready = poll_now(fds, count);
    if (ready != 0) return ready;
  }
  first_of_round_ = false;
  if (holding_) {
    mutex_.unlock();
    if (Clock::now() < next_round_) wait_for_round(timeout ? std::min(*timeout, next_round_) : next_round_);
    mutex_.lock();
    // libpulse's own timer came first: its turn, and the round goes on after it.
    if (timeout && Clock::now() >= *timeout && Clock::now() < next_round_ && take_in_asked_ == taken_in_)
      return 0;
    holding_ = false;
  }
  const std::uint64_t asked = take_in_asked_;
  if (rounds || asked > taken_in_) {
    // Has everything the server sent been read?
    const int ready = poll_now(fds, count);
    if (ready != 0) return ready;  // more to read first (or poll's own failure)
    const bool handed_on = on_caught_up && on_caught_up();
    if (asked > taken_in_) {
      taken_in_ = asked;
      taken_in_changed_.notify_all();
    }
    // What the hand-over queued for the server goes out before the loop waits.
    if (handed_on) return 0;
  }
  mutex_.unlock();
  const int ready = poll_until(fds, count, timeout);
  mutex_.lock();
  if (ready > 0 && rounds) {
    first_of_round_ = true;
    holding_ = true;
    next_round_ = Clock::now() + take_in_every_;
  }
  return ready;
}

// Whether the server has sent anything not yet read. The lock is given up meanwhile, as in any
// wait, so owners are never held up by the loop.
int PulseLoop::poll_now(pollfd* fds, unsigned long count) {
  mutex_.unlock();
  const timespec now{0, 0};
  int ready;
  do {
    ready = ppoll(fds, count, &now, nullptr);
  } while (ready < 0 && errno == EINTR);
  mutex_.lock();
  return ready;
}

// Without the lock: sleeps until `until`, or until an owner's call, a stop or a take_in_now
// wakes the loop.
void PulseLoop::wait_for_round(Clock::time_point until) {
  pollfd wake{wake_fd_, POLLIN, 0};
  if (poll_until(&wake, 1, until) > 0) {
    std::uint64_t n;
    [[maybe_unused]] const auto r = read(wake_fd_, &n, sizeof n);
  }
}

}  // namespace talko::pulse
