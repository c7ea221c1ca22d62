#include "recording/wav_writer.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "recording/audio_constants.hpp"

namespace talko {
namespace {

constexpr std::uint16_t kChannels = 1;
constexpr std::uint16_t kBitsPerSample = 16;
constexpr std::uint16_t kBlockAlign = kChannels * kBitsPerSample / 8;

void put_le32(std::uint8_t* at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) at[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

void put_le16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

std::expected<WavWriter, std::string> WavWriter::create(std::size_t expected_samples) {
  if (expected_samples > kMaxSamples) return std::unexpected(kTooLongError);
  WavWriter w;
  try {
    w.bytes_.reserve(kHeaderSize + 2 * expected_samples);
  } catch (const std::bad_alloc&) {
    return std::unexpected(kOutOfMemoryError);
  }
  std::uint8_t h[kHeaderSize] = {};
  std::memcpy(h + 0, "RIFF", 4);
  put_le32(h + 4, 36);  // sizes of an empty file until finish()
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  put_le32(h + 16, 16);
  put_le16(h + 20, 1);  // PCM integer samples
  put_le16(h + 22, kChannels);
  put_le32(h + 24, OUTPUT_RATE);
  put_le32(h + 28, OUTPUT_RATE * kBlockAlign);
  put_le16(h + 32, kBlockAlign);
  put_le16(h + 34, kBitsPerSample);
  std::memcpy(h + 36, "data", 4);
  put_le32(h + 40, 0);
  w.bytes_.insert(w.bytes_.end(), h, h + kHeaderSize);
  return w;
}

void WavWriter::write_sample(std::int16_t sample) {
  std::uint8_t le[2];
  put_le16(le, static_cast<std::uint16_t>(sample));
  bytes_.insert(bytes_.end(), le, le + 2);
}

void WavWriter::write_samples(std::span<const std::int16_t> samples) {
  if constexpr (std::endian::native == std::endian::little) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(samples.data());
    bytes_.insert(bytes_.end(), raw, raw + samples.size_bytes());
  } else {
    for (const std::int16_t s : samples) write_sample(s);
  }
}

std::expected<std::vector<std::uint8_t>, std::string> WavWriter::finish() && {
  const std::uint64_t data_size = bytes_.size() - kHeaderSize;
  if (data_size > kMaxDataBytes) return std::unexpected(kTooLongError);
  put_le32(bytes_.data() + 4, static_cast<std::uint32_t>(36 + data_size));
  put_le32(bytes_.data() + 40, static_cast<std::uint32_t>(data_size));
  return std::move(bytes_);
}

}  // namespace talko
