#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace talko {

// The bytes of a WAV file that grows while a recording runs: the 44-byte header, then the
// samples as they are mixed.
//
// The whole address range a WAV file can use (its sizes are 32-bit) is reserved at once and
// backed by memory only where written, so the file never moves and never exists twice: growing
// a vector would copy it, and for a moment hold 3 times its size. Move-only; not thread-safe.
class StreamedWav {
 public:
  // Reserves the address range; fails with WavWriter::kOutOfMemoryError if the system refuses.
  static std::expected<StreamedWav, std::string> create();

  StreamedWav(StreamedWav&& other) noexcept;
  StreamedWav& operator=(StreamedWav&& other) noexcept;
  StreamedWav(const StreamedWav&) = delete;
  StreamedWav& operator=(const StreamedWav&) = delete;
  ~StreamedWav();

  // Room for samples [0, WavWriter::kMaxSamples), native byte order until finish().
  std::span<std::int16_t> samples() noexcept;

  // Ends the file after `count` samples (count <= kMaxSamples): turns the samples into
  // little-endian if needed and writes the header with the sizes.
  void finish(std::size_t count) noexcept;

  // The whole file, once finished.
  std::span<const std::uint8_t> bytes() const noexcept { return {base_, size_}; }

 private:
  StreamedWav(std::uint8_t* base, std::size_t reserved) noexcept : base_(base), reserved_(reserved) {}
  std::uint8_t* base_ = nullptr;
  std::size_t reserved_ = 0;
  std::size_t size_ = 0;
};

}  // namespace talko
