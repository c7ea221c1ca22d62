#pragma once

#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

namespace talko {

// A growable list of float samples: one per source of a recording.
//
// Writers (the sound server's thread) append each block to a short pending list, under a lock
// held for that append only. The capture thread moves the pending samples onto the main list
// at every poll (consolidate), so the main list grows, and its content moves to larger storage,
// on the capture thread: a writer never waits for a copy of the whole recording. After the
// capture thread's last consolidate the hand-over is a move, however long the recording.
// Room the main list has reserved but not yet filled costs address space, not memory.
class SampleBuffer {
 public:
  // Any thread: appends a block of n samples under the pending lock. Room for all n is made
  // first, so a failed allocation (std::bad_alloc) appends nothing; then fill(first, out)
  // writes samples [first, first + out.size()) of the block into out (all n at once, here).
  // fill must not throw.
  template <class Fill>
  void append(std::size_t n, Fill&& fill) {
    if (n == 0) return;
    std::lock_guard lock(pending_mutex_);
    const std::size_t old = pending_.size();
    pending_.resize(old + n);
    fill(std::size_t{0}, std::span<float>(pending_.data() + old, n));
  }

  void append(std::span<const float> block);

  // The capture thread: moves the pending samples onto the main list, keeping room there for a
  // few more calls' worth so the last one, at the stop, does not move the whole list. Out of
  // memory, the samples it took are lost.
  void consolidate();

  std::size_t size() const;

  // Everything, in order, leaving the buffer empty. Meant for after the writers have ended.
  std::vector<float> take();

 private:
  // Lock order: main, then pending. Writers take only pending.
  mutable std::mutex main_mutex_;
  std::vector<float> main_;   // under main_mutex_
  std::vector<float> spare_;  // under main_mutex_: the last pending list, its room reused
  mutable std::mutex pending_mutex_;
  std::vector<float> pending_;  // under pending_mutex_
};

}  // namespace talko
