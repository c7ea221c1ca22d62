// The mixdown done while recording against the batch mix_to_wav: the same samples, cut into
// blocks and interleaved at random, must give the same bytes or the same error.
#include "recording/streaming_mixdown.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "recording/mixdown.hpp"
#include "recording/wav_writer.hpp"
#include "signals/speech_like.hpp"
#include "support/random_audio.hpp"

namespace talko {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Sanitizer builds run every test several times slower; they get fewer rounds of the same kind.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRounds = 800;
#else
constexpr int kRounds = 2500;
#endif

using Rng = testing::RandomAudio;

struct Case {
  CapturedAudio audio;
  // The order in which blocks arrive: (is_mic, length), covering both tracks exactly.
  std::vector<std::pair<bool, std::size_t>> blocks;
};

// How long a source runs in output samples, for a mix aimed at `target` outputs.
std::size_t source_length(Rng& rnd, std::size_t target) {
  switch (rnd.pick(6)) {
    case 0:
      return 0;  // never starts
    case 1:
      return rnd.pick(target + 1);  // stops halfway
    default:
      return target - std::min(target, rnd.pick(64));  // about as long as the other
  }
}

Case random_case(Rng& rnd) {
  Case c;
  c.audio.mic_rate = rnd.rate();
  c.audio.mic_channels = static_cast<std::uint16_t>(rnd.pick(9));
  // Mostly whole files just above the minimum; some short ones (the error, and what was mixed
  // before it); some right at the minimum.
  std::size_t target;
  switch (rnd.pick(8)) {
    case 0:
    case 1:
      target = rnd.pick(6000);
      break;
    case 2:
      target = 23997 + rnd.pick(7);
      break;
    default:
      target = 24000 + rnd.pick(6000);
  }
  const std::size_t per_frame = std::max<std::size_t>(c.audio.mic_channels, 1);
  const double ratio = 48000.0 / c.audio.mic_rate;
  const auto mic_frames = static_cast<std::size_t>(static_cast<double>(source_length(rnd, target)) / ratio) +
                          (rnd.chance(2) ? rnd.pick(3) : 0);
  std::size_t mic_values = mic_frames * per_frame;
  if (mic_values > 0 && per_frame > 1 && rnd.chance(3))
    mic_values -= 1 + rnd.pick(per_frame - 1);  // partial frame
  c.audio.mic_samples = rnd.samples(mic_values);
  c.audio.sys_samples = rnd.samples(source_length(rnd, target));

  // Interleave the two block sequences; sometimes one source runs far ahead before the other
  // delivers anything (a late start), sometimes they alternate.
  std::size_t mic_left = c.audio.mic_samples.size(), sys_left = c.audio.sys_samples.size();
  const std::size_t bias = rnd.pick(5);
  while (mic_left + sys_left > 0) {
    bool mic;
    if (mic_left == 0 || sys_left == 0) {
      mic = mic_left > 0;
    } else if (bias == 0) {
      mic = true;  // the microphone first, whole
    } else if (bias == 1) {
      mic = false;
    } else {
      mic = rnd.chance(2);
    }
    std::size_t& left = mic ? mic_left : sys_left;
    const std::size_t n = std::min(left, rnd.block(mic ? per_frame : 1));
    c.blocks.emplace_back(mic, n);
    left -= n;
  }
  return c;
}

// An echo stage that finds no bleed must leave the file exactly as without one; its engine is
// never to be made here.
std::unique_ptr<EchoStage> idle_echo_stage() {
  return std::make_unique<EchoStage>(
      [](double) -> std::expected<std::unique_ptr<EchoCanceller>, std::string> {
        ADD_FAILURE() << "bleed found in audio that has none";
        return std::unexpected(std::string("not here"));
      });
}

class StreamingMixdownWithStage : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(EchoStage, StreamingMixdownWithStage, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Idle" : "None"; });

TEST_P(StreamingMixdownWithStage, RandomBlocksGiveTheBatchMixByteForByte) {
  const bool with_stage = GetParam();
  Rng rnd(20261215);
  int whole_files = 0, refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    Case c = random_case(rnd);
    const CapturedAudio& a = c.audio;
    SCOPED_TRACE(::testing::Message()
                 << "round " << round << ": " << a.mic_samples.size() << " mic samples, " << a.mic_channels
                 << " ch at " << a.mic_rate << " Hz, " << a.sys_samples.size() << " system samples, "
                 << c.blocks.size() << " blocks");
    auto mix = StreamingMixdown::create(a.mic_rate, a.mic_channels, with_stage ? idle_echo_stage() : nullptr);
    ASSERT_TRUE(mix.has_value());
    std::size_t mic_at = 0, sys_at = 0;
    for (const auto& [is_mic, n] : c.blocks) {
      if (is_mic) {
        mix->add_mic(std::span(a.mic_samples).subspan(mic_at, n));
        mic_at += n;
      } else {
        mix->add_sys(std::span(a.sys_samples).subspan(sys_at, n));
        sys_at += n;
      }
    }

    // What was mixed during the recording is final: the batch pass's first samples.
    const mixdown::MixSources src{a.mic_samples, a.mic_channels, a.mic_rate, a.sys_samples};
    const std::size_t n = mixdown::mixed_length(src.layout());
    std::vector<std::int16_t> batch(n);
    mixdown::mix_range(src.layout(), src.window(), 0, batch);
    const auto mixed = mix->mixed_samples();
    ASSERT_LE(mixed.size(), n);
    ASSERT_TRUE(std::equal(mixed.begin(), mixed.end(), batch.begin()));
    // And it kept up: of the shorter track only the last few outputs, which depend on where the
    // track ends, can still be waiting.
    const std::size_t frames = a.mic_samples.size() / std::max<std::size_t>(a.mic_channels, 1);
    const std::size_t mic_len = mixdown::resampled_length(frames, mixdown::resample_ratio(a.mic_rate, 48000));
    // The stage takes whole 10 ms frames: a partial one waits.
    const std::size_t slack =
        static_cast<std::size_t>(48000.0 / a.mic_rate) + 2 + (with_stage ? EchoStage::kFrameSamples : 0);
    EXPECT_GE(mixed.size() + slack, std::min(mic_len, a.sys_samples.size()));

    const auto expected = mix_to_wav(c.audio);
    auto got = std::move(*mix).finish();
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (got) {
      ++whole_files;
      ASSERT_TRUE(std::ranges::equal(got->bytes(), *expected));
    } else {
      ++refused;
      ASSERT_EQ(got.error(), expected.error());
    }
  }
  // Both outcomes were exercised in earnest.
  EXPECT_GT(whole_files, kRounds / 2);
  EXPECT_GT(refused, kRounds / 5);
}

TEST_P(StreamingMixdownWithStage, EdgesOfTheTracks) {
  struct Edge {
    const char* name;
    CapturedAudio audio;
  };
  std::vector<float> ramp(96000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 977) / 977.0f - 0.5f;
  auto part = [&](std::size_t n) {
    return std::vector<float>(ramp.begin(), ramp.begin() + static_cast<std::ptrdiff_t>(n));
  };
  Edge edges[] = {
      // Upsampling: the last outputs hold the last frame (b falls back to a).
      {"16 kHz microphone ends first", {part(8001), 16000, 1, part(30000)}},
      {"44.1 kHz stereo with a partial last frame", {part(2 * 22051 + 1), 44100, 2, part(100)}},
      {"mono microphone at 48 kHz, no system audio", {part(24000), 48000, 1, {}}},
      {"system audio only", {{}, 44100, 2, part(24000)}},
      {"nothing at all", {{}, 48000, 1, {}}},
      {"23 999 outputs", {part(2 * 23999), 96000, 1, {}}},
      {"24 000 outputs", {part(2 * 24000), 96000, 1, {}}},
      {"microphone without a rate", {part(10), 0, 1, part(24000)}},
      {"system audio beside a microphone without a rate that never delivered", {{}, 0, 1, part(24000)}},
  };
  for (Edge& e : edges) {
    SCOPED_TRACE(e.name);
    auto mix = StreamingMixdown::create(e.audio.mic_rate, e.audio.mic_channels,
                                        GetParam() ? idle_echo_stage() : nullptr);
    ASSERT_TRUE(mix.has_value());
    // Frame by frame where it matters most: every output is decided as late as possible.
    for (std::size_t i = 0; i < std::max(e.audio.mic_samples.size(), e.audio.sys_samples.size()); i += 7) {
      if (i < e.audio.mic_samples.size())
        mix->add_mic(std::span(e.audio.mic_samples)
                         .subspan(i)
                         .first(std::min<std::size_t>(7, e.audio.mic_samples.size() - i)));
      if (i < e.audio.sys_samples.size())
        mix->add_sys(std::span(e.audio.sys_samples)
                         .subspan(i)
                         .first(std::min<std::size_t>(7, e.audio.sys_samples.size() - i)));
    }
    const auto expected = mix_to_wav(e.audio);
    auto got = std::move(*mix).finish();
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (got) {
      EXPECT_TRUE(std::ranges::equal(got->bytes(), *expected));
    } else {
      EXPECT_EQ(got.error(), expected.error());
    }
  }
}

// Removes exactly half the far frame it is handed: on a microphone that hears the far end at
// half its level with no lag, that leaves silence only when both frames come from the same
// outputs.
class HalfTheFarEnd final : public EchoCanceller {
 public:
  std::expected<void, std::string> process(std::span<const float, kFrameSamples> far,
                                           std::span<const float, kFrameSamples> near,
                                           std::span<float, kFrameSamples> cleaned) override {
    for (std::size_t i = 0; i < kFrameSamples; ++i) cleaned[i] = near[i] - 0.5f * far[i];
    return {};
  }
};

TEST(StreamingMixdown, TheEchoStageCleansEachFrameAgainstTheSystemAudioOfTheSameOutputs) {
  constexpr std::size_t kFrame = EchoStage::kFrameSamples;
  const std::vector<float> far =
      test::speech_like(12 * 48000, {.pitch_hz = 110, .formant_scale = 1.0, .seed = 7}, -20);
  for (const std::uint16_t channels : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << channels << " microphone channels");
    std::vector<float> mic;
    for (const float f : far) mic.insert(mic.end(), channels, 0.5f * f);
    std::vector<double> lags;
    auto stage = std::make_unique<EchoStage>(
        [&lags](double lag_ms) -> std::expected<std::unique_ptr<EchoCanceller>, std::string> {
          lags.push_back(lag_ms);
          return std::make_unique<HalfTheFarEnd>();
        });
    auto mix = StreamingMixdown::create(48000, channels, std::move(stage));
    ASSERT_TRUE(mix.has_value());
    // Blocks of uneven sizes, the microphone's 200 ms behind the system audio's.
    Rng rnd(channels);
    std::size_t mic_at = 0, sys_at = 0;
    while (mic_at < mic.size() || sys_at < far.size()) {
      const std::size_t n = std::min(far.size() - sys_at, rnd.block(1));
      mix->add_sys(std::span(far).subspan(sys_at, n));
      sys_at += n;
      if (sys_at < 9600 && sys_at < far.size()) continue;
      const std::size_t m = std::min(mic.size() - mic_at, rnd.block(channels));
      mix->add_mic(std::span(mic).subspan(mic_at, m));
      mic_at += m;
    }
    EXPECT_EQ(mix->echo_state(), EchoState::kCancelled);
    auto wav = std::move(*mix).finish();
    ASSERT_TRUE(wav.has_value());
    // Little-endian on the machines this runs on.
    const auto out = wav->samples().first((wav->bytes().size() - 44) / 2);
    ASSERT_EQ(out.size(), far.size());
    ASSERT_EQ(lags.size(), 1u);
    EXPECT_NEAR(lags[0], 0.0, 10.0);

    // The file holds the microphone untouched up to a frame boundary, and from there on only
    // the system audio.
    auto frame_is = [&](std::size_t f, float mic_share) {
      for (std::size_t i = f * kFrame; i < std::min(out.size(), (f + 1) * kFrame); ++i)
        if (out[i] != mixdown::encode_sample(mixdown::mix_pair(mic_share * far[i], far[i]))) return false;
      return true;
    };
    std::size_t f = 0;
    while (f * kFrame < out.size() && frame_is(f, 0.5f)) ++f;
    EXPECT_GT(f * kFrame, 3 * 48000u) << "no bleed can be found before a few seconds of it";
    EXPECT_LT(f * kFrame, 9 * 48000u) << "bleed was found late or not at all";
    for (; f * kFrame < out.size(); ++f) ASSERT_TRUE(frame_is(f, 0.0f)) << "frame " << f;
  }
}

TEST(StreamingMixdown, HoldsOnlyTheTailOfTheSourceAhead) {
  // Ten seconds of a 44.1 kHz stereo microphone and the system audio, in 10 ms blocks, the
  // microphone 200 ms late: the floats held never exceed the lag plus a block.
  auto mix = StreamingMixdown::create(44100, 2);
  ASSERT_TRUE(mix.has_value());
  const std::vector<float> mic(2 * 441, 0.25f), sys(480, -0.125f);
  std::size_t held_peak = 0;
  for (int block = 0; block < 1000; ++block) {
    mix->add_sys(sys);
    if (block >= 20) mix->add_mic(mic);
    held_peak = std::max(held_peak, mix->held_samples());
  }
  EXPECT_LE(held_peak, 21u * 480 + 2 * 441);
  EXPECT_GE(mix->mixed(), 480000u - 20 * 480 - 2);
  auto wav = std::move(*mix).finish();
  ASSERT_TRUE(wav.has_value());
  EXPECT_EQ(wav->bytes().size(), 44u + 2 * 480000);
}

TEST(StreamingMixdown, MeetingLongerThanTheFileIsCutThereNotLost) {
  // The cut at two seconds stands in for the file's 12 h 25 min. Each source runs past it in
  // blocks; what the file gets must be the batch mix of the tracks up to the cut, its length the
  // cut's (the resampled microphone may end a sample short of it).
  struct Shape {
    std::uint32_t rate;
    std::uint16_t channels;
  };
  const Shape shapes[] = {{48000, 1}, {44100, 2}, {16000, 1}, {1, 1}};
  constexpr std::size_t kCut = 96000;
  for (const auto [rate, channels] : shapes) {
    Rng rnd(rate);
    CapturedAudio all;
    all.mic_rate = rate;
    all.mic_channels = channels;
    all.mic_samples = rnd.samples((rate * 3 + 7) * channels);
    all.sys_samples = rnd.samples(48000 * 3 + 11);

    auto file = Wav::create();
    ASSERT_TRUE(file.has_value());
    auto mix = StreamingMixdown::create(rate, channels, std::move(*file), kCut);
    for (std::size_t at = 0; at < 3; ++at) {
      mix.add_mic(std::span<const float>(all.mic_samples).subspan(at * rate * channels, rate * channels));
      mix.add_sys(std::span<const float>(all.sys_samples).subspan(at * 48000, 48000));
    }
    mix.add_mic(std::span<const float>(all.mic_samples).subspan(3 * rate * channels));
    mix.add_sys(std::span<const float>(all.sys_samples).subspan(3 * 48000));
    EXPECT_LT(mix.held_samples(), 2 * kCut) << rate << " Hz: what lies past the cut is not held";
    auto wav = std::move(mix).finish();
    ASSERT_TRUE(wav.has_value()) << rate << " Hz";
    const std::size_t samples = (wav->bytes().size() - WavWriter::kHeaderSize) / 2;
    EXPECT_LE(samples, kCut) << rate << " Hz";
    EXPECT_GE(samples, kCut - 48000 / rate - 1) << rate << " Hz";

    // The batch mix of the tracks as far as the streaming one took them.
    CapturedAudio cut = all;
    cut.sys_samples.resize(kCut);
    std::size_t frames = kCut * rate / 48000 + 1;
    while (mixdown::resampled_length(frames, mixdown::resample_ratio(rate, 48000)) > kCut) --frames;
    cut.mic_samples.resize(frames * channels);
    auto batch = mix_to_wav(std::move(cut));
    ASSERT_TRUE(batch.has_value());
    EXPECT_TRUE(wav->bytes().size() == batch->size() && std::ranges::equal(wav->bytes(), *batch))
        << rate << " Hz: the cut file is the batch mix of the cut tracks";
  }
}

}  // namespace
}  // namespace talko
