#pragma once

#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

namespace talko {

// The samples one source has delivered and the mixer has not taken yet.
//
// Writers (the sound server's thread) append each block under a lock held for that append only;
// the recording's mixer takes everything every ~100 ms, so the list stays a few thousand samples
// long and a writer never waits for a copy of the whole recording.
class SampleBuffer {
 public:
  // Any thread: appends a block of n samples under the lock. Room for all n is made first, so a
  // failed allocation (std::bad_alloc) appends nothing; then fill(out) writes the n samples into
  // out. fill must not throw.
  template <class Fill>
  void append(std::size_t n, Fill&& fill) {
    if (n == 0) return;
    std::lock_guard lock(mutex_);
    const std::size_t old = pending_.size();
    pending_.resize(old + n);
    fill(std::span<float>(pending_.data() + old, n));
  }

  void append(std::span<const float> block);

  // Moves everything appended so far into `out` (replacing its content) and leaves the buffer
  // empty. The lock is held for a swap only; out's room goes to the writers, so a caller that
  // passes the same vector every round keeps both lists from growing afresh.
  void take_into(std::vector<float>& out);

  // Everything appended so far, in order, leaving the buffer empty.
  std::vector<float> take();

  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<float> pending_;  // under mutex_
};

}  // namespace talko
