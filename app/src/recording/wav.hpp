#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "recording/recording_error.hpp"

namespace talko {

// The bytes of a finished recording's WAV file, grown while the recording runs: the 44-byte
// header, then the samples as they are mixed.
//
// The whole address range a WAV file can use (its sizes are 32-bit) is reserved at once and
// backed by memory only where written, so the file never moves and never exists twice: growing
// a vector would copy it, and for a moment hold 3 times its size. Where the system refuses that
// reservation (strict overcommit accounting), the range starts small and grows by remapping its
// pages, which moves no bytes either. The whole range's pages are locked out of swap a step
// ahead of the samples while the process's locked-memory budget lasts (util/locked_memory.hpp);
// the rest of a long meeting, and a range that grows, stay in ordinary memory. Move-only; not
// thread-safe.
class Wav {
 public:
  // Fails with RecordingError::kOutOfMemory only if not even a small range can be had.
  static std::expected<Wav, RecordingError> create();
  // The fallback alone: a small range that grows as samples are reserved.
  static std::expected<Wav, RecordingError> create_growing();

  Wav(Wav&& other) noexcept;
  Wav& operator=(Wav&& other) noexcept;
  Wav(const Wav&) = delete;
  Wav& operator=(const Wav&) = delete;
  ~Wav();

  // Makes room for samples [0, count), count <= WavWriter::kMaxSamples. False when the memory
  // for it is refused; what was written stays.
  bool reserve(std::size_t count) noexcept;

  // The room reserved so far, native byte order until finish().
  std::span<std::int16_t> samples() noexcept;

  // Ends the file after `count` reserved samples: turns the samples into little-endian if
  // needed and writes the header with the sizes.
  void finish(std::size_t count) noexcept;

  // The whole file, once finished.
  std::span<const std::uint8_t> bytes() const noexcept { return {base_, size_}; }
  // Its length in seconds of sound, once finished.
  double seconds() const noexcept;

 private:
  Wav(std::uint8_t* base, std::size_t reserved) noexcept : base_(base), reserved_(reserved) {}
  void lock_up_to(std::size_t needed) noexcept;
  void release() noexcept;

  std::uint8_t* base_ = nullptr;
  std::size_t reserved_ = 0;
  std::size_t size_ = 0;
  std::size_t locked_ = 0;  // bytes from base_ locked in memory
  bool lock_refused_ = false;
};

}  // namespace talko
