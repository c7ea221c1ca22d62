/*
 * Builds a WAV file in a byte vector: a header with zero sizes goes in first, samples follow in
 * little-endian order, and finish() overwrites the header once the length is known. Because the
 * header has a fixed size, that last step moves no samples. The header builder keeps no state, so
 * code that stores samples elsewhere can use it alone.
 */
#include "recording/wav_writer.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "recording/audio_constants.hpp"
#include "recording/huge_pages.hpp"

namespace talko {
namespace {

constexpr std::uint16_t kChannels = 1;
constexpr std::uint16_t kBitsPerSample = 16;
// One channel of 16 bits gives 2 bytes per frame, the factor used wherever samples are turned into
// bytes.
constexpr std::uint16_t kBlockAlign = kChannels * kBitsPerSample / 8;

// Shifting makes the result independent of the machine's byte order: 0x01020304 is stored as 04 03
// 02 01.
void put_le32(std::uint8_t* at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) at[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

void put_le16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

std::array<std::uint8_t, WavWriter::kHeaderSize> WavWriter::header(std::size_t samples) noexcept {
  const auto data_size = static_cast<std::uint32_t>(2 * samples);
  std::array<std::uint8_t, kHeaderSize> h{};
  std::memcpy(h.data() + 0, "RIFF", 4);
  // This size leaves out the first 8 bytes of the file, so 44 - 8 = 36 is added. Three samples
  // give 6 data bytes, 42 here and a file of 50 bytes.
  put_le32(h.data() + 4, 36 + data_size);
  std::memcpy(h.data() + 8, "WAVE", 4);
  std::memcpy(h.data() + 12, "fmt ", 4);
  put_le32(h.data() + 16, 16);
  put_le16(h.data() + 20, 1);  // PCM integer samples
  put_le16(h.data() + 22, kChannels);
  put_le32(h.data() + 24, OUTPUT_RATE);
  put_le32(h.data() + 28, OUTPUT_RATE * kBlockAlign);
  put_le16(h.data() + 32, kBlockAlign);
  put_le16(h.data() + 34, kBitsPerSample);
  std::memcpy(h.data() + 36, "data", 4);
  put_le32(h.data() + 40, data_size);
  return h;
}

std::expected<WavWriter, RecordingError> WavWriter::create(std::size_t expected_samples) {
  if (expected_samples > kMaxSamples) return std::unexpected(RecordingError::kTooLong);
  WavWriter w;
  try {
    w.bytes_.reserve(kHeaderSize + 2 * expected_samples);
    ask_for_huge_pages(w.bytes_.data(), w.bytes_.capacity());
  } catch (const std::bad_alloc&) {
    return std::unexpected(RecordingError::kOutOfMemory);
  }
  const auto h = header(0);  // the sizes are filled in by finish()
  // Fits the capacity reserved above, so it does not reallocate.
  w.bytes_.insert(w.bytes_.end(), h.begin(), h.end());
  return w;
}

void WavWriter::write_sample(std::int16_t sample) {
  std::uint8_t le[2];
  put_le16(le, static_cast<std::uint16_t>(sample));
  bytes_.insert(bytes_.end(), le, le + 2);
}

void WavWriter::write_samples(std::span<const std::int16_t> samples) {
  if constexpr (std::endian::native == std::endian::little) {
    // Samples in memory already have the file's byte order here, so they are copied in one go.
    const auto* raw = reinterpret_cast<const std::uint8_t*>(samples.data());
    bytes_.insert(bytes_.end(), raw, raw + samples.size_bytes());
  } else {
    for (const std::int16_t s : samples) write_sample(s);
  }
}

std::expected<std::vector<std::uint8_t>, RecordingError> WavWriter::finish() && {
  // Cannot wrap, because create() puts the header in before it returns a writer.
  const std::uint64_t data_size = bytes_.size() - kHeaderSize;
  if (data_size > kMaxDataBytes) return std::unexpected(RecordingError::kTooLong);
  const auto h = header(static_cast<std::size_t>(data_size / 2));
  std::copy(h.begin(), h.end(), bytes_.begin());
  // Empties the writer, which must not be used after a success; after kTooLong it still holds its
  // bytes.
  return std::move(bytes_);
}

}  // namespace talko
