// How captured samples become floats and reach their buffer: the microphone's format
// conversions, the handler that appends whole frames, the system audio's fold to mono, and the
// buffer's order.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "recording/microphone_capture.hpp"
#include "recording/sample_buffer.hpp"
#include "recording/sample_conversion.hpp"
#include "recording/system_audio_capture.hpp"

namespace talko {
namespace {

template <class T>
std::vector<std::byte> bytes_of(const std::vector<T>& samples) {
  std::vector<std::byte> out(samples.size() * sizeof(T));
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

TEST(CaptureSamples, SixteenBitConversionsHitTheirExtremesExactly) {
  struct S16 {
    std::int16_t in;
    float out;
  };
  for (const S16& c : {S16{-32768, -1.0f}, S16{32767, 0.999969482421875f}, S16{-16384, -0.5f}, S16{0, 0.0f},
                       S16{1, 0.000030517578125f}, S16{-1, -0.000030517578125f}}) {
    EXPECT_EQ(sample_from_s16(c.in), c.out) << c.in;
  }
}

// Each format through its handler: stored exactly, in delivery order, float32 untouched even
// outside the nominal range.
TEST(CaptureSamples, MicHandlerStoresEachFormatAsDelivered) {
  const float big = 3.5f, tiny = std::numeric_limits<float>::denorm_min();
  struct Case {
    SampleFormat format;
    std::vector<std::byte> block;
    std::vector<float> stored;
  };
  const Case cases[] = {
      {SampleFormat::kSigned16,
       bytes_of<std::int16_t>({-32768, 32767, -16384, 0}),
       {-1.0f, 0.999969482421875f, -0.5f, 0.0f}},
      {SampleFormat::kFloat32, bytes_of<float>({big, -big, tiny, -0.25f}), {big, -big, tiny, -0.25f}},
  };
  for (const Case& c : cases) {
    auto buf = std::make_shared<SampleBuffer>();
    auto handler = make_mic_handler(c.format, 1, buf);
    ASSERT_TRUE(handler);
    handler(c.block, {});
    handler(c.block, {});
    std::vector<float> twice = c.stored;
    twice.insert(twice.end(), c.stored.begin(), c.stored.end());
    EXPECT_EQ(buf->take(), twice) << static_cast<int>(c.format);
  }
}

TEST(CaptureSamples, MicHandlerKeepsWholeFramesOnly) {
  auto buf = std::make_shared<SampleBuffer>();
  auto handler = make_mic_handler(SampleFormat::kSigned16, 2, buf);
  // Two stereo frames, then half a frame, then an odd byte: a partial frame would put every
  // later sample into the other channel.
  auto block = bytes_of<std::int16_t>({16384, -16384, 8192, -8192, 4096});
  block.push_back(std::byte{1});
  handler(block, {});
  EXPECT_EQ(buf->take(), (std::vector<float>{0.5f, -0.5f, 0.25f, -0.25f}));
}

TEST(CaptureSamples, FormatsThatAreNotCapturedGetNoHandler) {
  auto buf = std::make_shared<SampleBuffer>();
  EXPECT_FALSE(make_mic_handler(SampleFormat::kUnsupported, 1, buf));
  EXPECT_FALSE(make_mic_handler(SampleFormat::kFloat32, 0, buf));
}

TEST(CaptureSamples, SystemBlocksFoldToMono) {
  struct Case {
    const char* what;
    std::vector<float> interleaved;
    std::uint16_t channels;
    std::vector<float> appended;
  };
  const Case cases[] = {
      {"left+right over two", {0.5f, 0.5f, 1.0f, -1.0f}, 2, {0.5f, 0.0f}},
      {"mono as is", {0.25f, -0.75f, 1.0f}, 1, {0.25f, -0.75f, 1.0f}},
      // A float sum in channel order: (1e8 + 1) is 1e8, minus 1e8 is 0. Any other order or a
      // wider sum would give 1/3.
      {"summed in channel order", {1e8f, 1.0f, -1e8f}, 3, {0.0f}},
      {"shortest channel decides", {0.3f, 0.3f, 0.3f, 0.9f, 0.9f, 0.9f, 0.1f, 0.1f}, 3, {0.3f, 0.9f}},
      {"no channels", {0.5f, 0.5f}, 0, {}},
      {"no whole frame", {0.5f}, 2, {}},
  };
  for (const Case& c : cases) {
    SampleBuffer buf;
    append_system_block(buf, c.interleaved, c.channels);
    std::vector<float> got = buf.take();
    ASSERT_EQ(got.size(), c.appended.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      // "shortest channel decides": 0.9f * 3 / 3 need not be 0.9f exactly.
      EXPECT_FLOAT_EQ(got[i], c.appended[i]) << c.what << " [" << i << "]";
    }
  }
}

// A counting sequence in odd-sized blocks: a dropped, doubled or reordered sample cannot pass.
std::vector<float> counting_block(std::size_t& next, std::size_t total) {
  std::vector<float> block;
  for (std::size_t i = 0; i < 997 && next < total; ++i) block.push_back(static_cast<float>(next++));
  return block;
}

void expect_counting(const std::vector<float>& out, std::size_t total) {
  ASSERT_EQ(out.size(), total);
  for (std::size_t i = 0; i < total; ++i) ASSERT_EQ(out[i], static_cast<float>(i)) << i;
}

TEST(CaptureSamples, BufferKeepsOrderWhateverTheTakesAndEmptiesOnTake) {
  // Taken every block, every few blocks, or once at the end: the same sequence comes out.
  for (std::size_t every : {1u, 7u, 1000000u}) {
    SampleBuffer buf;
    const std::size_t total = 212345;
    std::vector<float> out, round;
    std::size_t blocks = 0;
    for (std::size_t next = 0; next < total;) {
      buf.append(counting_block(next, total));
      if (++blocks % every == 0) {
        buf.take_into(round);
        out.insert(out.end(), round.begin(), round.end());
      }
    }
    const std::size_t left = buf.size();
    EXPECT_EQ(out.size() + left, total);
    const std::vector<float> rest = buf.take();
    out.insert(out.end(), rest.begin(), rest.end());
    expect_counting(out, total);
    EXPECT_EQ(buf.size(), 0u);
    EXPECT_TRUE(buf.take().empty());
  }
}

TEST(CaptureSamples, BufferKeepsOrderWhileAnotherThreadTakes) {
  SampleBuffer buf;
  const std::size_t total = 2'000'000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::size_t next = 0; next < total;) buf.append(counting_block(next, total));
    done = true;
  });
  std::vector<float> out, round;
  while (!done) {
    buf.take_into(round);
    out.insert(out.end(), round.begin(), round.end());
  }
  writer.join();
  const std::vector<float> rest = buf.take();
  out.insert(out.end(), rest.begin(), rest.end());
  expect_counting(out, total);
}

}  // namespace
}  // namespace talko
