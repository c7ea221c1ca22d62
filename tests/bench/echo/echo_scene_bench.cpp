// The echo scenes through detection and cancellation: echo return, the local talker's gain, and
// the cost per hour of audio, for the untouched microphone (before), SpeexDSP's canceller (the
// application's) and WebRTC's for comparison. Two scenes: the 30 s one the canceller's test
// runs, and the one the test against real sound servers plays, here fed straight.
// Usage: echo_scene_bench [repeats]; CPU figures sum over the repeats.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "echo/echo_scene.hpp"
#include "echo/webrtc_echo_canceller.hpp"
#include "platform/linux/echo/speex_echo_canceller.hpp"
#include "signals/speech_like.hpp"

namespace {

// Results of one canceller over the repeats: `first` keeps the quality figures of the first run,
// while the doubles add up over the runs, giving the cost ratios a longer time base.
struct Totals {
  talko::test::EchoFigures first;
  double cancel_cpu = 0, cancelled = 0, detect_cpu = 0, audio = 0;
};

// Ends the whole program with status 1 on the first failed run, so no row is printed from partial
// sums.
Totals run(const talko::test::EchoScene& scene, const talko::EchoCancellerFactory& factory, int repeats) {
  Totals t;
  for (int i = 0; i < repeats; ++i) {
    auto figures = talko::test::run_echo_scene(scene, factory);
    if (!figures) {
      std::fprintf(stderr, "echo_scene_bench: %s\n", figures.error().c_str());
      std::exit(1);
    }
    if (i == 0) t.first = *figures;
    t.cancel_cpu += figures->cancel_cpu_seconds;
    t.cancelled += figures->cancelled_seconds;
    t.detect_cpu += figures->detect_cpu_seconds;
    t.audio += figures->audio_seconds;
  }
  return t;
}

void row(const char* name, const Totals& t) {
  const auto& f = t.first;
  std::printf(
      "%-12s | %6.1f | %7.1f | %7.1f | %9.1f | %8.1f | %9.1f | %8.2f | %11.2f | %7.1f | %6.3f | %10.3f | "
      "%7.4f\n",
      name, f.lag_ms, f.detected_at_s, static_cast<double>(f.output_delay_samples) / 48.0,
      f.far_only_echo_return_db, f.double_talk_echo_return_db, f.double_talk_echo_return_flat_db,
      f.local_gain_alone_db, f.local_gain_double_talk_db,
      t.cancelled > 0 ? t.cancel_cpu / t.cancelled * 3600 : 0.0,
      t.cancelled > 0 ? t.cancel_cpu / t.cancelled * 100 : 0.0, t.detect_cpu / t.audio * 3600,
      t.detect_cpu / t.audio * 100);
}

void table(const char* title, const talko::test::EchoScene& scene, int repeats) {
  std::printf("%s: %.1f s; %d run(s)\n", title,
              static_cast<double>(scene.mic.size()) / talko::test::kSignalRate, repeats);
  std::printf("%-12s | %6s | %7s | %7s | %9s | %8s | %9s | %8s | %11s | %7s | %6s | %10s | %7s\n",
              "canceller", "lag ms", "found s", "late ms", "ER far dB", "ER DT dB", "(flat) dB", "local dB",
              "local DT dB", "AEC s/h", "AEC %", "detect s/h", "det %");
  row("none",
      run(
          scene, [](double) { return std::make_unique<talko::test::UntouchedMicrophone>(); }, repeats));
  row("speexdsp 1.2", run(scene, talko::make_speex_echo_canceller, repeats));
  row("webrtc 0.3", run(scene, talko::make_webrtc_echo_canceller, repeats));
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  table("scene (far only, near only, both, far only; mic = local + far@80ms -6 dB + far@95ms -14 dB)",
        talko::test::make_echo_scene(), repeats);
  table("played scene (as on the servers; mic = local + far@120ms -6 dB + far@135ms -14 dB)",
        talko::test::make_played_echo_scene(), repeats);
  std::printf(
      "late: how much later the cleaned microphone carries the local talker\n"
      "ER DT: the local talker fitted per frequency; (flat): fitted as one gain, so its filtering counts "
      "too\n"
      "targets: ER far <= -25 dB, ER DT <= -10 dB, local within +-1 dB alone and >= -3 dB in DT,"
      " AEC <= 1 %% of a core, detection <= 0.05 %%\n");
  return 0;
}
