#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace talko {

// A growable list of float samples behind its own lock: one per source of a recording.
//
// The samples live in fixed-size chunks, so growing never moves what was already captured and
// costs 4 bytes per sample plus at most one partly filled chunk (a single vector would hold up
// to twice its size while doubling, and copy everything at each doubling). The recording reads
// the content once, with take(), after its capture threads have ended.
class SampleBuffer {
 public:
  static constexpr std::size_t kChunkSamples = std::size_t{1} << 16;  // 256 KiB
  static constexpr std::size_t kChunkBytes = kChunkSamples * sizeof(float);

  // Appends a block of n samples under one lock. Room for all n is made first, so a failed
  // allocation (std::bad_alloc) appends nothing; then fill(first, out) is called once per
  // contiguous piece, in order, and writes samples [first, first + out.size()) of the block.
  template <class Fill>
  void append(std::size_t n, Fill&& fill) {
    if (n == 0) return;
    std::lock_guard lock(mutex_);
    const std::size_t end = size_ + n;
    while (chunks_.size() * kChunkSamples < end) {
      chunks_.push_back(new_chunk());
    }
    std::size_t pos = size_;
    for (std::size_t done = 0; done < n;) {
      const std::size_t offset = pos % kChunkSamples;
      const std::size_t count = std::min(n - done, kChunkSamples - offset);
      fill(done, std::span<float>(chunks_[pos / kChunkSamples].get() + offset, count));
      done += count;
      pos += count;
    }
    size_ = end;
  }

  void append(std::span<const float> block) {
    append(block.size(), [block](std::size_t first, std::span<float> out) {
      std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(first), out.size(), out.begin());
    });
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return size_;
  }

  // Moves the content out as one list and leaves the buffer empty. Each chunk goes back to the
  // system as soon as it is copied, so the hand-over peaks near one copy of the recording.
  std::vector<float> take();

 private:
  // Each chunk is a mapping of its own: unmapping returns its memory to the system at once,
  // where the allocator would keep freed blocks of this size for reuse.
  struct Unmap {
    void operator()(float* chunk) const noexcept;
  };
  using Chunk = std::unique_ptr<float[], Unmap>;
  static Chunk new_chunk();  // throws std::bad_alloc

  mutable std::mutex mutex_;
  std::vector<Chunk> chunks_;
  std::size_t size_ = 0;
};

}  // namespace talko
