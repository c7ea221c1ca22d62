#pragma once

#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

namespace talko {

// A growable list of float samples behind its own lock. Writers append whole blocks; the
// recording takes the content once, after its capture threads have ended.
class SampleBuffer {
 public:
  // Appends n samples produced by fill(float* out, n) under one lock, with room reserved first.
  template <class Fill>
  void append(std::size_t n, Fill&& fill) {
    if (n == 0) return;
    std::lock_guard lock(mutex_);
    const std::size_t old = samples_.size();
    samples_.resize(old + n);
    fill(samples_.data() + old);
  }

  void append(std::span<const float> block) {
    append(block.size(), [&](float* out) { std::copy(block.begin(), block.end(), out); });
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return samples_.size();
  }

  // Moves the content out, leaving the buffer empty.
  std::vector<float> take() {
    std::lock_guard lock(mutex_);
    return std::move(samples_);
  }

 private:
  std::mutex mutex_;
  std::vector<float> samples_;
};

}  // namespace talko
