#include "echo/echo_scene.hpp"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <span>

#include "recording/bleed_detector.hpp"
#include "signals/speech_like.hpp"

namespace talko::test {

namespace {

constexpr std::size_t kFrame = EchoCanceller::kFrameSamples;
constexpr double kConvergenceS = 3.0;
// The engine may hand its output back a little later than its input; searched up to 10 ms.
constexpr std::size_t kMaxOutputDelay = 480;

std::size_t at(double seconds) { return static_cast<std::size_t>(seconds * kSignalRate); }

// Counts the calling thread's own CPU time, so waiting and work on other threads are not in it;
// just the difference of two readings means anything.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double dot(const float* a, const float* b, std::size_t n) {
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(a[i]) * b[i];
  return sum;
}

// Cleaned audio split in two: the part that follows the local talker, and the rest, which holds
// noise and distortion as well as echo.
struct Measured {
  double gain;            // of the local talker
  double echo_return_db;  // what is not the local talker, relative to the direct far end
};

// cleaned (read output_delay later) against the known local talker and far end, over [begin, end).
Measured measure(const std::vector<float>& cleaned, const EchoScene& scene, std::size_t begin,
                 std::size_t end, std::size_t output_delay) {
  // begin must lie before both end and cleaned.size() - output_delay, or this unsigned subtraction
  // wraps to a huge count.
  const std::size_t n = std::min(end, cleaned.size() - output_delay) - begin;
  const float* c = cleaned.data() + begin + output_delay;
  const float* l = scene.local.data() + begin;
  const double local_energy = dot(l, l, n);
  // The least-squares factor that fits the local talker to the cleaned signal. If cleaned is half
  // the talker plus something uncorrelated, it is about 0.5 and the residual is that something.
  // With a silent talker it is 0, so the whole signal counts as residual.
  const double gain = local_energy > 0 ? dot(c, l, n) / local_energy : 0.0;
  double residual = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double r = c[i] - gain * l[i];
    residual += r * r;
  }
  const double far_energy = dot(scene.far.data() + begin, scene.far.data() + begin, n);
  // The floors keep the logarithm finite when either energy is zero.
  return {gain, 10 * std::log10(std::max(residual, 1e-30) / std::max(far_energy, 1e-30))};
}

// In place, radix 2; x.size() a power of two.
void fft(std::vector<std::complex<double>>& x) {
  const std::size_t n = x.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(len));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (std::size_t k = 0; k < len / 2; ++k, w *= step) {
        const auto u = x[i + k];
        const auto v = x[i + k + len / 2] * w;
        x[i + k] = u + v;
        x[i + k + len / 2] = u - v;
      }
    }
  }
}

// Like measure()'s echo return, but the local talker's share is fitted per frequency (one
// complex gain per bin over the stretch) instead of as one number: a canceller may filter the
// local talker (its high-pass turns the phase of the low voice, for one), and a filtered
// local talker is not echo. What no filtering of the local talker explains is counted: the
// far end's residue, and what the canceller did to the local talker that is not a fixed filter
// (a suppressor's gain moving with the far end). Frames of 4096 samples, square-root Hann,
// half overlap, so the frames' energies add up to the signal's.
double filtered_echo_return_db(const std::vector<float>& cleaned, const EchoScene& scene, std::size_t begin,
                               std::size_t end, std::size_t output_delay) {
  constexpr std::size_t kBins = 4096;
  end = std::min(end, cleaned.size() - output_delay);
  std::vector<double> window(kBins);
  for (std::size_t i = 0; i < kBins; ++i)
    window[i] = std::sin(std::numbers::pi * static_cast<double>(i) / kBins);
  std::vector<std::complex<double>> c(kBins), l(kBins), f(kBins), cl(kBins);
  std::vector<double> ll(kBins), cc(kBins);
  double far_energy = 0;
  for (std::size_t at = begin; at + kBins <= end; at += kBins / 2) {
    for (std::size_t i = 0; i < kBins; ++i) {
      c[i] = window[i] * cleaned[at + output_delay + i];
      l[i] = window[i] * scene.local[at + i];
      f[i] = window[i] * scene.far[at + i];
    }
    fft(c);
    fft(l);
    fft(f);
    for (std::size_t k = 0; k < kBins; ++k) {
      cl[k] += c[k] * std::conj(l[k]);
      ll[k] += std::norm(l[k]);
      cc[k] += std::norm(c[k]);
      far_energy += std::norm(f[k]);
    }
  }
  double residual = 0;
  for (std::size_t k = 0; k < kBins; ++k) residual += ll[k] > 0 ? cc[k] - std::norm(cl[k]) / ll[k] : cc[k];
  return 10 * std::log10(std::max(residual, 1e-30) / std::max(far_energy, 1e-30));
}

// Where the cleaned microphone best matches the local talker alone.
std::size_t output_delay(const std::vector<float>& cleaned, const EchoScene& scene) {
  // The scene must have a near-only stretch, as the result is used unchecked. There the far end is
  // silent, so the match is not disturbed by new echo.
  const auto near = std::find_if(scene.stretches.begin(), scene.stretches.end(),
                                 [](const auto& s) { return s.talk == EchoScene::Talk::kNearOnly; });
  const std::size_t begin = at(near->begin_s);
  const std::size_t n = std::min(at(near->end_s) - begin, at(2.0));
  std::size_t best = 0;
  double best_dot = -1;
  for (std::size_t d = 0; d <= kMaxOutputDelay; ++d) {
    const double v = dot(cleaned.data() + begin + d, scene.local.data() + begin, n);
    // Strictly greater, so the shortest delay wins a tie.
    if (v > best_dot) {
      best_dot = v;
      best = d;
    }
  }
  return best;
}

// The engine, with the thread's CPU time it takes added up.
class TimedCanceller final : public EchoCanceller {
 public:
  TimedCanceller(std::unique_ptr<EchoCanceller> engine, double& cpu_seconds)
      : engine_(std::move(engine)), cpu_seconds_(cpu_seconds) {}
  std::expected<void, std::string> process(std::span<const float, kFrameSamples> far,
                                           std::span<const float, kFrameSamples> near,
                                           std::span<float, kFrameSamples> cleaned) override {
    const double start = thread_cpu_seconds();
    auto done = engine_->process(far, near, cleaned);
    cpu_seconds_ += thread_cpu_seconds() - start;
    return done;
  }

 private:
  std::unique_ptr<EchoCanceller> engine_;
  double& cpu_seconds_;
};

}  // namespace

namespace {

// Two voices in their stretches; the microphone hears the local one plus, with bleed, the far
// end at two lags (the direct path and a reflection).
struct SceneRecipe {
  double level_dbfs;
  std::uint32_t far_seed, local_seed;
  double lag_s, reflection_lag_s;
};

EchoScene compose(const SceneRecipe& r, bool bleed, std::vector<EchoScene::Stretch> stretches) {
  using Talk = EchoScene::Talk;
  EchoScene scene;
  scene.stretches = std::move(stretches);
  const std::size_t n = at(scene.stretches.back().end_s);
  scene.far = speech_like(n, {.pitch_hz = 125, .formant_scale = 1.0, .seed = r.far_seed}, r.level_dbfs);
  scene.local = speech_like(n, {.pitch_hz = 205, .formant_scale = 1.15, .seed = r.local_seed}, r.level_dbfs);
  for (const auto& s : scene.stretches) {
    if (s.talk == Talk::kNearOnly) silence(scene.far, s.begin_s, s.end_s);
    if (s.talk == Talk::kFarOnly) silence(scene.local, s.begin_s, s.end_s);
  }
  scene.mic = scene.local;
  if (bleed) {
    add_delayed(scene.mic, scene.far, at(r.lag_s), -6);
    add_delayed(scene.mic, scene.far, at(r.reflection_lag_s), -14);
  }
  return scene;
}

}  // namespace

EchoScene make_echo_scene(bool bleed) {
  using Talk = EchoScene::Talk;
  EchoScene scene = compose(
      {.level_dbfs = -26, .far_seed = 101, .local_seed = 202, .lag_s = 0.080, .reflection_lag_s = 0.095},
      bleed,
      {{0, 12, Talk::kFarOnly}, {12, 17, Talk::kNearOnly}, {17, 25, Talk::kBoth}, {25, 30, Talk::kFarOnly}});
  add_noise(scene.mic, -70, 303);
  return scene;
}

EchoScene make_played_echo_scene(bool bleed, std::vector<EchoScene::Stretch> stretches) {
  return compose(
      {.level_dbfs = -24, .far_seed = 11, .local_seed = 22, .lag_s = 0.120, .reflection_lag_s = 0.135}, bleed,
      std::move(stretches));
}

EchoScene make_played_echo_scene() {
  using Talk = EchoScene::Talk;
  // Long enough a start of the far end alone for bleed to be found (about 5 s of it) and the
  // canceller to settle before the double talk.
  return make_played_echo_scene(true, {{0, 11, Talk::kFarOnly},
                                       {11, 13.5, Talk::kNearOnly},
                                       {13.5, 21.5, Talk::kBoth},
                                       {21.5, 27.5, Talk::kFarOnly}});
}

std::expected<EchoFigures, std::string> run_echo_scene(const EchoScene& scene,
                                                       const EchoCancellerFactory& make_canceller) {
  EchoFigures figures;
  // Samples after the last whole frame are dropped, so cleaned can be shorter than the microphone
  // signal.
  const std::size_t frames = scene.mic.size() / kFrame;
  figures.audio_seconds = static_cast<double>(frames * kFrame) / kSignalRate;

  // Detection alone, for its cost.
  {
    BleedDetector detector;
    const double start = thread_cpu_seconds();
    for (std::size_t f = 0; f < frames; ++f) {
      detector.feed(std::span(scene.far).subspan(f * kFrame, kFrame),
                    std::span(scene.mic).subspan(f * kFrame, kFrame));
    }
    figures.detect_cpu_seconds = thread_cpu_seconds() - start;
  }

  // As the mixer runs it, with the engine's own time taken apart.
  double cancel_cpu = 0;
  // The wrapper adds to cancel_cpu through a reference, so cancel_cpu is declared before the stage
  // and outlives it.
  EchoStage stage([&](double lag_ms) -> std::expected<std::unique_ptr<EchoCanceller>, std::string> {
    auto made = make_canceller(lag_ms);
    if (!made) return std::unexpected(made.error());
    return std::make_unique<TimedCanceller>(std::move(*made), cancel_cpu);
  });
  // The value frames means not cancelling yet; it also makes cancelled_seconds come out as 0 if
  // that never changes.
  std::size_t cancelling_from = frames;
  // The stage works in place on this copy, leaving scene.mic untouched.
  figures.cleaned.assign(scene.mic.begin(), scene.mic.begin() + static_cast<std::ptrdiff_t>(frames * kFrame));
  for (std::size_t f = 0; f < frames; ++f) {
    const auto far = std::span(scene.far).subspan(f * kFrame).first<kFrame>();
    if (auto done = stage.process(far, std::span(figures.cleaned).subspan(f * kFrame).first<kFrame>());
        !done) {
      return std::unexpected(done.error());
    }
    // True once, at the first frame after which the stage reports cancelling; the bleed figures
    // are taken at that moment.
    if (stage.state() == EchoState::kCancelled && cancelling_from == frames) {
      cancelling_from = f;
      figures.detected = true;
      figures.detected_at_s = static_cast<double>(f * kFrame) / kSignalRate;
      figures.lag_ms = stage.bleed()->lag_ms;
      figures.bleed_level_db = stage.bleed()->level_db;
    }
  }
  figures.cancel_cpu_seconds = cancel_cpu;
  figures.cancelled_seconds =
      static_cast<double>((frames - std::min(frames, cancelling_from)) * kFrame) / kSignalRate;
  // From here on the position is a sample index, no longer a frame index.
  const auto cancelled_from =
      figures.detected ? std::optional<std::size_t>(cancelling_from * kFrame) : std::nullopt;
  if (auto measured = measure_echo(scene, cancelled_from, figures); !measured) {
    return std::unexpected(measured.error());
  }
  return figures;
}

std::expected<void, std::string> measure_echo(const EchoScene& scene,
                                              std::optional<std::size_t> cancelling_from,
                                              EchoFigures& figures) {
  const std::size_t delay = output_delay(figures.cleaned, scene);
  figures.output_delay_samples = delay;
  // Without a canceller (no bleed found) the far-only figure is that of the untouched microphone.
  const std::size_t converged = cancelling_from.value_or(0) + at(kConvergenceS);
  double far_residual = 0, far_energy = 0, alone_gain_sum = 0, alone_count = 0;
  for (const auto& s : scene.stretches) {
    const std::size_t begin = at(s.begin_s);
    const std::size_t end = std::min(at(s.end_s), figures.cleaned.size() - delay);
    if (s.talk == EchoScene::Talk::kFarOnly) {
      // Summed as energies over every converged far-only stretch.
      const std::size_t from = std::max(begin, converged);
      if (from >= end) continue;
      const double far = dot(scene.far.data() + from, scene.far.data() + from, end - from);
      far_energy += far;
      far_residual +=
          far * std::pow(10.0, measure(figures.cleaned, scene, from, end, delay).echo_return_db / 10);
    } else if (s.talk == EchoScene::Talk::kNearOnly) {
      alone_gain_sum += measure(figures.cleaned, scene, begin, end, delay).gain;
      ++alone_count;
    } else {
      const Measured m = measure(figures.cleaned, scene, begin, end, delay);
      figures.double_talk_echo_return_flat_db = m.echo_return_db;
      figures.double_talk_echo_return_db = filtered_echo_return_db(figures.cleaned, scene, begin, end, delay);
      figures.local_gain_double_talk_db = 20 * std::log10(std::max(m.gain, 1e-9));
    }
  }
  if (far_energy <= 0) return std::unexpected(std::string("no far-only stretch after convergence"));
  figures.far_only_echo_return_db = 10 * std::log10(std::max(far_residual, 1e-30) / far_energy);
  figures.local_gain_alone_db = 20 * std::log10(std::max(alone_gain_sum / std::max(alone_count, 1.0), 1e-9));
  return {};
}

}  // namespace talko::test
