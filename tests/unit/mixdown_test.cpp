/*
 * Checks the way from captured microphone and system samples to a 16-bit, 48 kHz WAV file. Worked
 * examples fix the single steps, and further tests fix the file's header, its length and the
 * refusals. The differential tests then send random tracks through the fast code and a plain
 * reference, which must agree exactly. Some of the worked examples run against the reference too,
 * so that it is itself checked before it serves as the measure.
 */
#include "recording/mixdown.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

#include "recording/wav_writer.hpp"
#include "support/random_audio.hpp"
#include "unit/reference_mixdown.hpp"

namespace talko {
namespace {

using testing::RandomAudio;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Reads four bytes, lowest first: 0x24, 0x01, 0, 0 gives 292. The top byte is widened to unsigned
// before the shift, since 0x80 or more shifted by 24 does not fit a signed int.
std::uint32_t le32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Samples follow the 44 header bytes, two bytes each with the low one first, so sample 1 sits at
// bytes 46 and 47. The cast restores the sign: 0x8001 becomes -32767.
std::int16_t sample_at(const std::vector<std::uint8_t>& wav, std::size_t i) {
  return static_cast<std::int16_t>(wav[44 + 2 * i] | wav[45 + 2 * i] << 8);
}

// Comparing bits lets equal NaNs match and tells -0.0 from 0.0; comparing floats does neither.
std::vector<std::uint32_t> bits_of(const std::vector<float>& v) {
  std::vector<std::uint32_t> out;
  for (float x : v) out.push_back(std::bit_cast<std::uint32_t>(x));
  return out;
}

// ---- resample_linear: the worked examples, checked against both implementations ----

struct ResampleCase {
  const char* name;
  std::vector<float> in;
  std::uint32_t from_rate;
  std::uint32_t to_rate;
  std::vector<float> expected;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const ResampleCase& c, std::ostream* os) { *os << c.name; }

class ResampleTable : public ::testing::TestWithParam<ResampleCase> {};

TEST_P(ResampleTable, MatchesWorkedExample) {
  const ResampleCase& c = GetParam();
  for (const auto& [who, got] :
       {std::pair{"fast", resample_linear(c.in, c.from_rate, c.to_rate)},
        std::pair{"reference", reference::resample_linear(c.in, c.from_rate, c.to_rate)}}) {
    ASSERT_EQ(got.size(), c.expected.size()) << who;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.expected[i]) << who << " at " << i;
  }
}

// Output i reads input position i × from_rate / to_rate, and positions past the last sample repeat
// it: "Double" reads 0, 0.5, 1 and 1.5, giving 0, 0.5, 1, 1. Lengths round down, so five samples
// at half the rate give two. In "CdToStudio" output 1 reads position 44100 / 48000 = 0.91875.
INSTANTIATE_TEST_SUITE_P(
    Mixdown, ResampleTable,
    ::testing::Values(
        ResampleCase{"Double", {0.0f, 1.0f}, 24000, 48000, {0.0f, 0.5f, 1.0f, 1.0f}},
        ResampleCase{"Triple",
                     {0.0f, 1.0f, 0.5f},
                     16000,
                     48000,
                     {0.0f, 1.0f / 3, 2.0f / 3, 1.0f, 0.8333333f, 0.6666666f, 0.5f, 0.5f, 0.5f}},
        ResampleCase{"HalfTruncatesLength", {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, 96000, 48000, {0.1f, 0.3f}},
        ResampleCase{"CdToStudio", {0.0f, 1.0f}, 44100, 48000, {0.0f, 0.91875f}},
        ResampleCase{"EmptyStaysEmpty", {}, 44100, 48000, {}}),
    [](const auto& info) { return info.param.name; });

TEST(Mixdown, ResampleKeepsLengthRule) {
  // 44 100 samples at 44 100 Hz are exactly one second at 48 kHz, despite the inexact ratio.
  const std::vector<float> second(44100, 0.25f);
  EXPECT_EQ(resample_linear(second, 44100, 48000).size(), 48000u);
  // 47 999 samples at half the rate would be 23 999.5, which is rounded down.
  EXPECT_EQ(resample_linear(std::vector<float>(47999, 0.0f), 96000, 48000).size(), 23999u);
}

TEST(Mixdown, ResampleWithEqualRatesReturnsInputBitForBit) {
  // Values that arithmetic could change or lose: a NaN, a negative zero, infinities and a number
  // below the normal float range.
  const std::vector<float> odd = {kNaN, -0.0f, kInf, 3.5f, -kInf, 1e-42f, 0.7f};
  EXPECT_EQ(bits_of(resample_linear(odd, 48000, 48000)), bits_of(odd));
  EXPECT_EQ(bits_of(resample_linear(odd, 7, 7)), bits_of(odd));
}

TEST(Mixdown, ResampleFromZeroRateGivesNothing) {
  // A zero rate gives no usable ratio, so the result is empty even though there are samples.
  EXPECT_TRUE(resample_linear({0.5f, 0.5f}, 0, 48000).empty());
}

// ---- The single steps ----

TEST(Mixdown, EncodeSampleTable) {
  struct Case {
    float in;
    std::int16_t out;
  };
  // Values are limited to ±1, multiplied by 32767 and cut toward zero: 0.5 gives 16383.5, so
  // 16383, and 3.1e-5 gives about 1.016, so 1. NaN becomes 0. The lowest result is -32767, not
  // -32768.
  const Case cases[] = {{1.0f, 32767}, {-1.0f, -32767}, {0.5f, 16383},  {-0.5f, -16383},
                        {0.0f, 0},     {-0.0f, 0},      {kNaN, 0},      {-kNaN, 0},
                        {kInf, 32767}, {-kInf, -32767}, {2.0f, 32767},  {-7.5f, -32767},
                        {1e-30f, 0},   {3.1e-5f, 1},    {-3.1e-5f, -1}, {0.99999f, 32766}};
  for (const Case& c : cases) {
    EXPECT_EQ(mixdown::encode_sample(c.in), c.out) << c.in;
    EXPECT_EQ(reference::to_pcm16(c.in), c.out) << c.in;
  }
}

TEST(Mixdown, FoldAveragesFramesInChannelOrder) {
  const std::vector<float> stereo = {0.2f, 0.4f};
  EXPECT_EQ(mixdown::fold_frame(stereo, 2, 0), 0.3f);
  // A trailing partial frame is divided by the full channel count.
  const std::vector<float> three = {0.3f, 0.3f, 0.3f, 0.9f};
  // Four samples in three channels make two frames, because a partial frame counts as one.
  EXPECT_EQ(mixdown::folded_length(three.size(), 3), 2u);
  EXPECT_EQ(mixdown::fold_frame(three, 3, 1), 0.9f / 3.0f);
  // No channel count, or one, leaves the samples as they are.
  EXPECT_EQ(mixdown::folded_length(5, 0), 5u);
  EXPECT_EQ(mixdown::fold_frame(three, 0, 3), 0.9f);
}

// ---- mix_to_wav ----

CapturedAudio audio(std::vector<float> mic, std::uint32_t rate, std::uint16_t channels,
                    std::vector<float> sys) {
  // System samples come without a rate or channel count; the tests below expect one output sample
  // for each.
  return CapturedAudio{std::move(mic), rate, channels, std::move(sys)};
}

TEST(Mixdown, WavLayoutForNSamples) {
  // An odd count just above the 24 000 samples a mix must have.
  const std::size_t n = 24001;
  auto wav = mix_to_wav(audio({}, 48000, 1, std::vector<float>(n, 0.5f)));
  ASSERT_TRUE(wav.has_value()) << wav.error();
  ASSERT_EQ(wav->size(), 44 + 2 * n);
  EXPECT_EQ(std::memcmp(wav->data(), "RIFF", 4), 0);
  // The RIFF size leaves out its own first 8 bytes: for 24 001 samples it is 48 038, and the data
  // size below is 48 002.
  EXPECT_EQ(le32_at(*wav, 4), 36 + 2 * n);
  EXPECT_EQ(std::memcmp(wav->data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(le32_at(*wav, 24), 48000u);
  EXPECT_EQ(std::memcmp(wav->data() + 36, "data", 4), 0);
  EXPECT_EQ(le32_at(*wav, 40), 2 * n);
  EXPECT_EQ(sample_at(*wav, 0), 16383);
  EXPECT_EQ(sample_at(*wav, n - 1), 16383);
}

TEST(Mixdown, SourcesAreAddedAndClamped) {
  struct Case {
    float mic, sys;
    std::int16_t out;
  };
  // The sum is limited, not each source: 0.8 + 0.5 is cut to 1, and 0.25 - 0.5 gives -8191.75, cut
  // to -8191. Opposite infinities add up to NaN, which is written as 0, as is a NaN from one
  // source.
  for (const Case c : {Case{0.8f, 0.5f, 32767}, Case{-0.8f, -0.5f, -32767}, Case{0.25f, -0.5f, -8191},
                       Case{kInf, -kInf, 0}, Case{kNaN, 0.5f, 0}}) {
    auto wav =
        mix_to_wav(audio(std::vector<float>(24000, c.mic), 48000, 1, std::vector<float>(24000, c.sys)));
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(sample_at(*wav, 0), c.out) << c.mic << " + " << c.sys;
    // The last sample is checked as well as the first, so that a fault only at the track's end
    // would show.
    EXPECT_EQ(sample_at(*wav, 23999), c.out) << c.mic << " + " << c.sys;
  }
}

TEST(Mixdown, StereoMicrophoneIsFoldedBeforeMixing) {
  std::vector<float> mic;
  for (int i = 0; i < 24000; ++i) mic.insert(mic.end(), {0.2f, 0.4f});
  auto wav = mix_to_wav(audio(std::move(mic), 48000, 2, {}));
  ASSERT_TRUE(wav.has_value());
  // 48 000 interleaved samples are 24 000 frames, and the file's length follows the frames.
  EXPECT_EQ(wav->size(), 44u + 2 * 24000);
  EXPECT_EQ(sample_at(*wav, 0), 9830);  // 0.3 × 32767, truncated
}

TEST(Mixdown, MixLastsAsLongAsTheLongerSource) {
  struct Case {
    const char* name;
    CapturedAudio in;
    std::size_t samples;
  };
  // Lengths are compared after resampling: 16 000 microphone samples at 16 000 Hz become 48 000
  // and outlast 24 000 system samples, while at 32 000 Hz they become 24 000 and fall short of 24
  // 005.
  Case cases[] = {
      {"system only", audio({}, 48000, 1, std::vector<float>(30001, 0.1f)), 30001},
      {"microphone only", audio(std::vector<float>(2 * 22050, 0.1f), 44100, 2, {}), 24000},
      {"longer microphone", audio(std::vector<float>(16000, 0.1f), 16000, 1, std::vector<float>(24000, 0.1f)),
       48000},
      {"longer system", audio(std::vector<float>(16000, 0.1f), 32000, 1, std::vector<float>(24005, 0.1f)),
       24005},
  };
  for (Case& c : cases) {
    auto wav = mix_to_wav(std::move(c.in));
    ASSERT_TRUE(wav.has_value()) << c.name;
    EXPECT_EQ(wav->size(), 44 + 2 * c.samples) << c.name;
    EXPECT_EQ(le32_at(*wav, 40), 2 * c.samples) << c.name;
  }
}

TEST(Mixdown, RefusesMixesShorterThanHalfASecond) {
  struct Case {
    const char* name;
    CapturedAudio in;
    bool accepted;
  };
  // Half a second is 24 000 output samples. The limit applies to the folded and resampled length:
  // 47 999 samples at 96 000 Hz give 23 999 and are refused, while a stereo track of 23 999 frames
  // plus one sample counts as 24 000 frames.
  Case cases[] = {
      {"nothing captured", audio({}, 48000, 1, {}), false},
      {"system 23 999", audio({}, 48000, 1, std::vector<float>(23999)), false},
      {"system 24 000", audio({}, 48000, 1, std::vector<float>(24000)), true},
      {"microphone resampled to 23 999", audio(std::vector<float>(47999), 96000, 1, {}), false},
      {"microphone resampled to 24 000", audio(std::vector<float>(48000), 96000, 1, {}), true},
      {"stereo microphone, 23 999 frames", audio(std::vector<float>(2 * 23999), 48000, 2, {}), false},
      {"stereo microphone, 23 999 frames and a half", audio(std::vector<float>(2 * 23999 + 1), 48000, 2, {}),
       true},
  };
  for (Case& c : cases) {
    auto wav = mix_to_wav(std::move(c.in));
    EXPECT_EQ(wav.has_value(), c.accepted) << c.name;
    if (!wav) {
      EXPECT_EQ(wav.error(), RecordingError::kTooShort) << c.name;
    }
  }
}

TEST(Mixdown, RefusesRecordingsTooLongForTheFile) {
  // One sample a second stretched to 48 kHz: 100 000 samples become 4.8 × 10^9, past what the
  // 32-bit size fields hold. The refusal comes before anything that size is allocated.
  auto wav = mix_to_wav(audio(std::vector<float>(100000, 0.1f), 1, 1, {}));
  ASSERT_FALSE(wav.has_value());
  EXPECT_EQ(wav.error(), RecordingError::kTooLong);
}

TEST(Mixdown, RefusesMicrophoneSamplesWithoutARate) {
  // The system track alone is long enough, so the missing rate is the one reason to refuse.
  auto wav = mix_to_wav(audio({0.1f, 0.2f}, 0, 1, std::vector<float>(24000)));
  ASSERT_FALSE(wav.has_value());
  EXPECT_EQ(wav.error(), RecordingError::kMicRateUnknown);
  // Without microphone samples the rate does not matter.
  EXPECT_TRUE(mix_to_wav(audio({}, 0, 1, std::vector<float>(24000))).has_value());
}

// Rounds alternate between the widest vector code the processor allows and the baseline, so
// both are held against the reference on the same machine.
class AlternateVectorCode {
 public:
  explicit AlternateVectorCode(int round) { mixdown::allow_avx2(round % 2 == 0); }
  // The switch outlives this object, so it is set back here, also when a failed ASSERT leaves the
  // test early.
  ~AlternateVectorCode() { mixdown::allow_avx2(true); }
};

// The reference's samples before the length check, as 16-bit values.
std::vector<std::int16_t> reference_samples(const CapturedAudio& a) {
  // The order matters: channels are folded first, since resampling interleaved samples would blend
  // neighbouring channels.
  const auto mic48 =
      reference::resample_linear(reference::fold_to_mono(a.mic_samples, a.mic_channels), a.mic_rate, 48000);
  std::vector<std::int16_t> out;
  for (float x : reference::mix(mic48, a.sys_samples)) out.push_back(reference::to_pcm16(x));
  return out;
}

TEST(MixdownDifferential, ShortTracksInRandomPiecesMatchTheReference) {
  RandomAudio rnd(20240611);
  for (int round = 0; round < 2500; ++round) {
    CapturedAudio a;
    a.mic_rate = rnd.any_rate();
    a.mic_channels = rnd.channels();
    // Up to 1 500 frames, fewer where one frame makes many outputs; where an output skips many
    // frames, now and then far more, so that one chunk's input overflows its window.
    const std::size_t per_frame = std::max<std::size_t>(a.mic_channels, 1);
    // Input frames needed for 1 500 outputs: 500 at 16 000 Hz, 3 000 at 96 000 Hz. The product is
    // formed in size_t so that a high rate does not overflow 32 bits. The clamp below keeps at
    // least 2 frames when a low rate gives 0.
    const std::size_t frames_for_1500 = std::size_t{1500} * a.mic_rate / 48000;
    const std::size_t frames = std::clamp<std::size_t>(frames_for_1500, 2, 1500);
    a.mic_samples = rnd.samples(rnd.pick(4) == 0 ? 0 : rnd.pick(frames * per_frame + 1));
    // Above 384 000 Hz each output steps over more than 8 input frames, which is where the longer
    // tracks are wanted.
    if (a.mic_rate > 384000 && rnd.pick(2) == 0) {
      a.mic_samples = rnd.samples(std::min<std::size_t>(frames_for_1500, 10000) * per_frame);
    }
    a.sys_samples = rnd.samples(rnd.pick(4) == 0 ? 0 : rnd.pick(1500));
    SCOPED_TRACE(::testing::Message()
                 << "round " << round << ": " << a.mic_samples.size() << " mic samples, " << a.mic_channels
                 << " ch at " << a.mic_rate << " Hz, " << a.sys_samples.size() << " system samples");
    // It needs a name: an unnamed object would be destroyed at the end of this statement and undo
    // the choice before the mix runs.
    const AlternateVectorCode vector_code(round);
    const std::vector<std::int16_t> expected = reference_samples(a);

    const mixdown::MixSources src{a.mic_samples, a.mic_channels, a.mic_rate, a.sys_samples};
    const mixdown::MixLayout layout = src.layout();
    // Checked first, since the pieces below are cut from a buffer of the reference's length.
    ASSERT_EQ(mixdown::mixed_length(layout), expected.size());
    // Cut the track at random places and hand each piece only the input inputs_for names, in
    // buffers of exactly that size (so a read past them is caught under the address
    // sanitizer): every piece must come out as in one go.
    std::vector<std::int16_t> got(expected.size());
    for (std::size_t first = 0; first < got.size();) {
      const std::size_t len = std::min(got.size() - first, 1 + rnd.pick(1200));
      const mixdown::MixInputRange need = mixdown::inputs_for(layout, first, len);
      const std::size_t mic_begin = need.mic_frame_begin * per_frame;
      // The range is in whole frames, but the last frame may be partial: 7 stereo samples are 4
      // frames, so an end of 8 is cut back to 7.
      const std::size_t mic_end = std::min(need.mic_frame_end * per_frame, a.mic_samples.size());
      const std::vector<float> mic_part(a.mic_samples.begin() + static_cast<std::ptrdiff_t>(mic_begin),
                                        a.mic_samples.begin() + static_cast<std::ptrdiff_t>(mic_end));
      const std::vector<float> sys_part(a.sys_samples.begin() + static_cast<std::ptrdiff_t>(need.sys_begin),
                                        a.sys_samples.begin() + static_cast<std::ptrdiff_t>(need.sys_end));
      // The window carries where each part begins in its full track, because mix_range is given
      // the piece's position in the whole mix.
      const mixdown::MixWindow window{mic_part, need.mic_frame_begin, sys_part, need.sys_begin};
      mixdown::mix_range(layout, window, first, std::span(got).subspan(first, len));
      first += len;
    }
    ASSERT_EQ(got, expected);

    const std::vector<float> mono = reference::fold_to_mono(a.mic_samples, a.mic_channels);
    // Compared as float bits, because small differences could vanish once samples are cut to 16
    // bits.
    ASSERT_EQ(bits_of(resample_linear(mono, a.mic_rate, 48000)),
              bits_of(reference::resample_linear(mono, a.mic_rate, 48000)));
  }
}

TEST(MixdownDifferential, WholeFilesAroundTheMinimumMatchTheReference) {
  RandomAudio rnd(7);
  for (int round = 0; round < 60; ++round) {
    CapturedAudio a;
    a.mic_rate = rnd.rate();
    a.mic_channels = rnd.channels();
    // Aim the longer track at 24 000 ± 3 output samples from either source.
    const double ratio = 48000.0 / a.mic_rate;
    // At 16 000 Hz the ratio is 3, so 24 000 outputs take 8 000 frames, and the random part is
    // added to 7 997.
    const std::size_t frames = static_cast<std::size_t>(24000 / ratio) - 3 + rnd.pick(7);
    const std::size_t per_frame = a.mic_channels < 2 ? 1 : a.mic_channels;
    const bool mic_leads = rnd.pick(2) == 0;
    // The leading track may lose part of its last frame, which still counts as a frame. The other
    // track gets a random length of its own.
    a.mic_samples =
        rnd.samples(mic_leads ? frames * per_frame - rnd.pick(per_frame) : rnd.pick(frames * per_frame));
    a.sys_samples = rnd.samples(mic_leads ? rnd.pick(24000) : 23997 + rnd.pick(7));
    SCOPED_TRACE(::testing::Message()
                 << "round " << round << ": " << a.mic_samples.size() << " mic samples, " << a.mic_channels
                 << " ch at " << a.mic_rate << " Hz, " << a.sys_samples.size() << " system samples");

    const AlternateVectorCode vector_code(round);
    // The reference runs first, because the next line moves the tracks out of a.
    const auto expected = reference::mix_to_wav(a);
    const auto got = mix_to_wav(std::move(a));
    // Both must agree on accepting before either value or error is read.
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (got) {
      ASSERT_EQ(*got, *expected);
    } else {
      ASSERT_EQ(got.error(), expected.error());
    }
  }
}

}  // namespace
}  // namespace talko
