#include "recording/sample_buffer.hpp"

#include <sys/mman.h>

#include <new>

namespace talko {

void SampleBuffer::Unmap::operator()(float* chunk) const noexcept { munmap(chunk, kChunkBytes); }

SampleBuffer::Chunk SampleBuffer::new_chunk() {
  void* p = mmap(nullptr, kChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return Chunk(static_cast<float*>(p));
}

std::vector<float> SampleBuffer::take() {
  std::lock_guard lock(mutex_);
  std::vector<float> out;
  out.reserve(size_);
  std::size_t left = size_;
  for (auto& chunk : chunks_) {
    const std::size_t count = std::min(left, kChunkSamples);
    out.insert(out.end(), chunk.get(), chunk.get() + count);
    left -= count;
    chunk.reset();
  }
  chunks_.clear();
  size_ = 0;
  return out;
}

}  // namespace talko
