#include "recording/sample_buffer.hpp"

#include <algorithm>
#include <utility>

namespace talko {

void SampleBuffer::append(std::span<const float> block) {
  append(block.size(), [block](std::size_t first, std::span<float> out) {
    std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(first), out.size(), out.begin());
  });
}

void SampleBuffer::consolidate() {
  std::lock_guard main_lock(main_mutex_);
  spare_.clear();
  {
    // Swapping hands the writers the spare list's room, so they rarely grow theirs.
    std::lock_guard pending_lock(pending_mutex_);
    pending_.swap(spare_);
  }
  if (spare_.empty()) return;
  try {
    const std::size_t needed = main_.size() + spare_.size();
    const std::size_t headroom = 4 * spare_.size();
    if (main_.capacity() < needed + headroom)
      main_.reserve(std::max(2 * main_.capacity(), needed + headroom));
  } catch (...) {
    // No room ahead; the append below may still fit.
  }
  try {
    main_.insert(main_.end(), spare_.begin(), spare_.end());
  } catch (...) {
    // Out of memory: these samples are lost, the recording goes on.
  }
}

std::size_t SampleBuffer::size() const {
  std::lock_guard main_lock(main_mutex_);
  std::lock_guard pending_lock(pending_mutex_);
  return main_.size() + pending_.size();
}

std::vector<float> SampleBuffer::take() {
  std::lock_guard main_lock(main_mutex_);
  std::lock_guard pending_lock(pending_mutex_);
  main_.insert(main_.end(), pending_.begin(), pending_.end());
  pending_ = {};
  spare_ = {};
  return std::exchange(main_, {});
}

}  // namespace talko
