#pragma once

// A meeting on laptop speakers, made up: the far end's speech goes to the speakers, and the
// microphone hears a local talker plus the speakers 80 ms later at -6 dB and 95 ms later at
// -14 dB. Stretches of far end only, local talker only, and both. run_echo_scene() plays it
// through the mixer's echo stage frame by frame and measures the result against the known
// signals.

#include <algorithm>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recording/echo_stage.hpp"

namespace talko::test {

struct EchoScene {
  enum class Talk { kFarOnly, kNearOnly, kBoth };
  struct Stretch {
    double begin_s;
    double end_s;
    Talk talk;
  };
  std::vector<float> far;    // what the speakers play: the system audio
  std::vector<float> local;  // the local talker, as the microphone hears them
  std::vector<float> mic;    // local talker + the speakers' echo + room noise
  std::vector<Stretch> stretches;
};

// bleed false: a headset, the microphone hears only the local talker.
EchoScene make_echo_scene(bool bleed = true);

// The scene the test against real sound servers plays, in the given stretches (the last ends it):
// other voices at -24 dBFS, the speakers heard 120 ms later at -6 dB and 135 ms later at -14 dB
// (the longer lag leaves room for the two players' start), no room noise.
EchoScene make_played_echo_scene(bool bleed, std::vector<EchoScene::Stretch> stretches);

// The played scene with bleed, as the real-server test plays it: far end 11 s, local talker
// 2.5 s, both 8 s, far end 6 s.
EchoScene make_played_echo_scene();

struct EchoFigures {
  bool detected = false;
  double detected_at_s = 0;
  double lag_ms = 0;
  double bleed_level_db = 0;
  // The residual far end in the cleaned microphone relative to the direct far end (what is left
  // after removing the least-squares share of the local talker), in dB.
  double far_only_echo_return_db = 0;  // from 3 s after cancelling began
  // While both talk the local talker's share is fitted per frequency, so a fixed filter the
  // canceller puts on the local talker (a high-pass) does not count as echo; what a suppressor
  // does to the local talker while it works still does.
  double double_talk_echo_return_db = 0;
  // The same with the local talker's share fitted as one gain: every change of its sound counts.
  double double_talk_echo_return_flat_db = 0;
  // The local talker's least-squares gain in the cleaned microphone, in dB.
  double local_gain_alone_db = 0;
  double local_gain_double_talk_db = 0;
  // How much later than its input the cleaned microphone carries the local talker, in samples
  // (searched up to 10 ms): an engine that hands frames back late moves the microphone against
  // the system audio in the mix.
  std::size_t output_delay_samples = 0;
  double cancelled_seconds = 0;
  double cancel_cpu_seconds = 0;
  double detect_cpu_seconds = 0;
  double audio_seconds = 0;
  std::vector<float> cleaned;
};

// A canceller that does nothing: the microphone as it is without echo handling.
class UntouchedMicrophone final : public EchoCanceller {
 public:
  std::expected<void, std::string> process(std::span<const float, kFrameSamples>,
                                           std::span<const float, kFrameSamples> near,
                                           std::span<float, kFrameSamples> cleaned) override {
    std::copy(near.begin(), near.end(), cleaned.begin());
    return {};
  }
};

std::expected<EchoFigures, std::string> run_echo_scene(const EchoScene& scene,
                                                       const EchoCancellerFactory& make_canceller);

// The echo and local-talker figures of figures.cleaned, a microphone on the scene's timeline
// after echo handling, cancelled from sample cancelling_from on (nullopt: never). The far-only
// figure counts from 3 s after that; the others are taken over their whole stretches.
std::expected<void, std::string> measure_echo(const EchoScene& scene,
                                              std::optional<std::size_t> cancelling_from,
                                              EchoFigures& figures);

}  // namespace talko::test
