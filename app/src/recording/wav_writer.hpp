#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "recording/recording_error.hpp"

namespace talko {

// Writes a mono 16-bit PCM WAV file at OUTPUT_RATE into memory: the 44-byte header when
// created, then the samples in time order, then the two size fields when finished.
//
// The sizes are 32-bit fields, so the file can describe at most 2^32 - 45 bytes of samples
// (the whole file then stays below 4 GiB); a longer recording is refused (RecordingError::kTooLong)
// rather than written with wrapped sizes that players would cut short.
//
// Not thread-safe; one writer per file. Writing cannot fail short of running out of memory.
class WavWriter {
 public:
  static constexpr std::size_t kHeaderSize = 44;
  // Largest data chunk whose sizes (data, and header + data) still fit 32 bits.
  static constexpr std::uint64_t kMaxDataBytes = 0xFFFF'FFFFull - kHeaderSize;
  static constexpr std::uint64_t kMaxSamples = kMaxDataBytes / 2;

  // The header of a file holding `samples` samples (at most kMaxSamples), for writers that
  // know the length before they start and stream the samples elsewhere.
  static std::array<std::uint8_t, kHeaderSize> header(std::size_t samples) noexcept;

  // Starts a file with room for expected_samples, allocated here once so that writing that many
  // samples never reallocates. Fails with kTooLong when expected_samples cannot fit the
  // format, and with kOutOfMemory when the buffer cannot be allocated.
  static std::expected<WavWriter, RecordingError> create(std::size_t expected_samples = 0);

  void write_sample(std::int16_t sample);
  void write_samples(std::span<const std::int16_t> samples);

  std::size_t samples_written() const noexcept { return (bytes_.size() - kHeaderSize) / 2; }

  // Fills in the two size fields and hands over the bytes. Fails with kTooLong if more
  // than kMaxSamples were written.
  std::expected<std::vector<std::uint8_t>, RecordingError> finish() &&;

 private:
  WavWriter() = default;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace talko
