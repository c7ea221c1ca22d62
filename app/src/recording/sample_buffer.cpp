/*
 * Builds the span append on the template one and take() on take_into(), so growing and emptying
 * the list each happen in a single place.
 */
#include "recording/sample_buffer.hpp"

#include <algorithm>
#include <utility>

namespace talko {

void SampleBuffer::append(std::span<const float> block) {
  append(block.size(), [block](std::span<float> out) { std::copy(block.begin(), block.end(), out.begin()); });
}

void SampleBuffer::take_into(std::vector<float>& out) {
  // The swap turns this vector into the new pending_, so samples left in it would be delivered
  // again.
  out.clear();
  std::lock_guard lock(mutex_);
  pending_.swap(out);
}

std::vector<float> SampleBuffer::take() {
  std::vector<float> out;
  take_into(out);
  return out;
}

std::size_t SampleBuffer::size() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace talko
