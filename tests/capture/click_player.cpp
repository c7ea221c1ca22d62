#include "click_player.hpp"

#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace talko::capture_test {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kChunkFrames = kRate / 100;  // 10 ms per write
constexpr double kClickSeconds = 0.005;

double seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

std::vector<SteadyClock::time_point> click_schedule(SteadyClock::time_point first, std::size_t count) {
  std::vector<SteadyClock::time_point> out;
  std::uint32_t state = 12345;
  auto t = first;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(t);
    state = state * 1103515245u + 12345u;
    const auto gap_ms = 1000 + (state >> 8) % 2001;  // 1.000 to 3.000 s
    t += std::chrono::milliseconds(gap_ms);
  }
  return out;
}

ClickPlayer::ClickPlayer(std::string sink, double hz, std::vector<SteadyClock::time_point> schedule)
    : sink_(std::move(sink)), hz_(hz), schedule_(std::move(schedule)), played_(schedule_.size()) {
  thread_ = std::jthread([this](std::stop_token stop) { play(stop); });
}

ClickPlayer::~ClickPlayer() { stop(); }

void ClickPlayer::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void ClickPlayer::play(std::stop_token stop) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 1};
  pa_buffer_attr attr;
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // A short buffer, as a call's player has: the server's latency figure is then close to when
  // each sample is heard.
  attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(30'000, &spec));
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  int error = 0;
  pa_simple* s = pa_simple_new(nullptr, "talko click player", PA_STREAM_PLAYBACK, sink_.c_str(), "clicks",
                               &spec, nullptr, &attr, &error);
  if (!s) return;
  const auto click_frames = static_cast<std::size_t>(kClickSeconds * kRate);
  std::vector<float> chunk(kChunkFrames);
  std::size_t next = 0;  // the first click not yet written
  std::size_t click_left = 0, click_pos = 0;
  while (!stop.stop_requested() && (next < schedule_.size() || click_left > 0)) {
    const pa_usec_t latency = pa_simple_get_latency(s, &error);
    if (latency == static_cast<pa_usec_t>(-1)) break;
    // The first sample of this chunk is heard once everything already written has been.
    const auto chunk_start = SteadyClock::now() + std::chrono::microseconds(latency);
    std::ranges::fill(chunk, 0.0f);
    // A click due before this stream could take it is not played.
    while (click_left == 0 && next < schedule_.size() && schedule_[next] < chunk_start) ++next;
    for (std::size_t i = 0; i < kChunkFrames; ++i) {
      if (click_left == 0 && next < schedule_.size()) {
        const double due = seconds(schedule_[next] - chunk_start) * kRate;
        if (due < static_cast<double>(i + 1)) {
          played_[next] = chunk_start + std::chrono::nanoseconds(static_cast<std::int64_t>(i * 1e9 / kRate));
          ++next;
          click_left = click_frames;
          click_pos = 0;
        }
      }
      if (click_left > 0) {
        // Hann-shaped, so that no hard edge spreads into the other player's frequency.
        const double shape = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * click_pos / click_frames);
        chunk[i] =
            static_cast<float>(kAmplitude * shape * std::sin(2 * std::numbers::pi * hz_ * click_pos / kRate));
        ++click_pos;
        --click_left;
      }
    }
    if (pa_simple_write(s, chunk.data(), chunk.size() * sizeof(float), &error) < 0) break;
  }
  // The last click is still in the stream's buffer: freed now, it would never be played.
  if (!stop.stop_requested()) pa_simple_drain(s, &error);
  pa_simple_free(s);
}

std::vector<double> click_onsets(std::span<const float> mono, double rate, double hz) {
  // 5 ms: the window's response is zero at every multiple of 200 Hz away, the other player's
  // frequency among them.
  const auto window = static_cast<std::size_t>(0.005 * rate);
  std::vector<double> onsets;
  if (mono.size() < window) return onsets;
  // The frequency's envelope: the signal turned down by hz, summed over the window.
  std::vector<double> env(mono.size(), 0.0);
  std::complex<double> sum{};
  std::vector<std::complex<double>> turned(mono.size());
  const double w = 2 * std::numbers::pi * hz / rate;
  for (std::size_t n = 0; n < mono.size(); ++n) {
    turned[n] = static_cast<double>(mono[n]) * std::polar(1.0, -w * static_cast<double>(n));
    sum += turned[n];
    if (n >= window) sum -= turned[n - window];
    env[n] = 2 * std::abs(sum) / static_cast<double>(window);
  }
  const double threshold = 0.5 * *std::ranges::max_element(env);
  if (threshold < 0.01) return onsets;
  const auto refractory = static_cast<std::size_t>(0.5 * rate);
  for (std::size_t n = 0; n < env.size(); ++n) {
    if (env[n] < threshold) continue;
    onsets.push_back((static_cast<double>(n) - static_cast<double>(window) / 2) / rate);
    n += refractory;
  }
  return onsets;
}

ClickPlacement place_clicks(const std::vector<std::optional<SteadyClock::time_point>>& played,
                            SteadyClock::time_point origin, double recorded_seconds,
                            const std::vector<double>& onsets, double window) {
  ClickPlacement out;
  out.error.resize(played.size());
  std::vector<std::pair<std::size_t, double>> due;  // click index, its place in the recording
  for (std::size_t k = 0; k < played.size(); ++k) {
    if (!played[k]) continue;
    const double at = seconds(*played[k] - origin);
    if (at < 0.3 || at > recorded_seconds - 0.3) continue;
    due.emplace_back(k, at);
  }
  out.played = due.size();
  auto nearest = [&](double at, double within) -> std::optional<double> {
    std::optional<double> best;
    for (double o : onsets)
      if (std::fabs(o - at) <= within && (!best || std::fabs(o - at) < std::fabs(*best - at))) best = o;
    return best;
  };
  // The shift most clicks share, so that a whole source placed late is measured.
  double shift = 0;
  std::size_t best_count = 0;
  for (const auto& [k, at] : due) {
    for (double o : onsets) {
      const double d = o - at;
      if (std::fabs(d) > 2.5) continue;
      std::size_t count = 0;
      for (const auto& [k2, at2] : due) count += nearest(at2 + d, 0.02).has_value();
      if (count > best_count || (count == best_count && std::fabs(d) < std::fabs(shift))) {
        best_count = count;
        shift = d;
      }
    }
  }
  std::vector<double> errors;
  for (const auto& [k, at] : due) {
    if (auto o = nearest(at + shift, window)) {
      out.error[k] = *o - at;
      errors.push_back(*o - at);
    }
  }
  out.found = errors.size();
  if (!errors.empty()) {
    std::ranges::nth_element(errors, errors.begin() + static_cast<std::ptrdiff_t>(errors.size() / 2));
    out.median_error = errors[errors.size() / 2];
  }
  return out;
}

}  // namespace talko::capture_test
