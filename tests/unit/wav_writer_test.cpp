#include "recording/wav_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace talko {
namespace {

// The header of a mono 16-bit 48 kHz file holding `data_size` bytes of samples.
std::vector<std::uint8_t> header(std::uint32_t data_size) {
  const std::uint32_t riff = 36 + data_size;
  auto le = [](std::uint32_t v, int k) { return static_cast<std::uint8_t>(v >> (8 * k)); };
  // clang-format off
  return {'R', 'I', 'F', 'F', le(riff, 0), le(riff, 1), le(riff, 2), le(riff, 3),
          'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
          16, 0, 0, 0,       // format chunk length
          1, 0,              // PCM
          1, 0,              // mono
          0x80, 0xBB, 0, 0,  // 48 000 Hz
          0x00, 0x77, 1, 0,  // 96 000 bytes a second
          2, 0,              // bytes per frame
          16, 0,             // bits per sample
          'd', 'a', 't', 'a', le(data_size, 0), le(data_size, 1), le(data_size, 2), le(data_size, 3)};
  // clang-format on
}

TEST(WavWriter, EmptyFileIsJustTheHeader) {
  auto writer = WavWriter::create();
  ASSERT_TRUE(writer.has_value());
  auto bytes = std::move(*writer).finish();
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, header(0));
}

TEST(WavWriter, SamplesAreLittleEndianInOrderAndSizesPatched) {
  auto writer = WavWriter::create(1);  // a hint too small only costs a reallocation
  ASSERT_TRUE(writer.has_value());
  writer->write_sample(1);
  const std::int16_t more[] = {-1, 32767, -32768, 0x1234};
  writer->write_samples(more);
  writer->write_samples({});
  EXPECT_EQ(writer->samples_written(), 5u);
  auto bytes = std::move(*writer).finish();
  ASSERT_TRUE(bytes.has_value());
  std::vector<std::uint8_t> expected = header(10);
  expected.insert(expected.end(), {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x80, 0x34, 0x12});
  EXPECT_EQ(*bytes, expected);
}

TEST(WavWriter, BufferIsAllocatedOnceAtItsFinalSize) {
  auto writer = WavWriter::create(1000);
  ASSERT_TRUE(writer.has_value());
  const std::vector<std::int16_t> block(300, 7);
  for (int k = 0; k < 3; ++k) writer->write_samples(block);
  for (int k = 0; k < 100; ++k) writer->write_sample(-7);
  auto bytes = std::move(*writer).finish();
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->size(), 44u + 2000);
  EXPECT_EQ(bytes->capacity(), 44u + 2000);  // grown, it would have doubled
}

TEST(WavWriter, RefusesMoreDataThanTheSizeFieldsHold) {
  // 44 header bytes plus the data must stay within 2^32 - 1: at most 2 147 483 625 samples.
  auto writer = WavWriter::create(2'147'483'626);
  ASSERT_FALSE(writer.has_value());
  EXPECT_EQ(writer.error(), RecordingError::kTooLong);
  EXPECT_EQ(WavWriter::kMaxSamples, 2'147'483'625u);
}

}  // namespace
}  // namespace talko
