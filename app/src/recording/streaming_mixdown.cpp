#include "recording/streaming_mixdown.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "recording/audio_constants.hpp"
#include "recording/mixdown.hpp"
#include "recording/wav_writer.hpp"

namespace talko {

using mixdown::MixLayout;
using mixdown::MixWindow;

std::expected<StreamingMixdown, RecordingError> StreamingMixdown::create(std::uint32_t mic_rate,
                                                                         std::uint16_t mic_channels,
                                                                         std::unique_ptr<EchoStage> echo) {
  auto wav = Wav::create();
  if (!wav) return std::unexpected(wav.error());
  return StreamingMixdown(std::move(*wav), mic_rate, mic_channels, WavWriter::kMaxSamples, std::move(echo));
}

StreamingMixdown StreamingMixdown::create(std::uint32_t mic_rate, std::uint16_t mic_channels, Wav file,
                                          std::size_t max_samples, std::unique_ptr<EchoStage> echo) noexcept {
  return StreamingMixdown(std::move(file), mic_rate, mic_channels, max_samples, std::move(echo));
}

StreamingMixdown::StreamingMixdown(Wav wav, std::uint32_t mic_rate, std::uint16_t mic_channels,
                                   std::size_t max_samples, std::unique_ptr<EchoStage> echo) noexcept
    : wav_(std::move(wav)),
      mic_rate_(mic_rate),
      mic_channels_(mic_channels),
      resampled_(mic_rate != 0 && mic_rate != OUTPUT_RATE),
      ratio_(mic_rate != 0 ? mixdown::resample_ratio(mic_rate, OUTPUT_RATE) : 1.0),
      sys_cap_(std::min<std::size_t>(max_samples, WavWriter::kMaxSamples)),
      echo_(std::move(echo)) {
  // The most whole frames whose resampled length stays within the cut.
  std::size_t frames = sys_cap_;
  if (resampled_) {
    frames = static_cast<std::size_t>(static_cast<double>(sys_cap_) / ratio_) + 1;
    while (frames > 0 && mixdown::resampled_length(frames, ratio_) > sys_cap_) --frames;
  }
  mic_cap_ = frames * per_frame();
}

void StreamingMixdown::add_mic(std::span<const float> interleaved) {
  interleaved = interleaved.first(std::min(interleaved.size(), mic_cap_ - std::min(mic_cap_, mic_total_)));
  if (interleaved.empty()) return;
  // Without a rate the microphone cannot be mixed, and its samples make the result an error.
  if (!doomed_ && mic_rate_ != 0) mic_.insert(mic_.end(), interleaved.begin(), interleaved.end());
  mic_total_ += interleaved.size();
  advance();
}

void StreamingMixdown::add_sys(std::span<const float> mono) {
  mono = mono.first(std::min(mono.size(), sys_cap_ - sys_total_));
  if (mono.empty()) return;
  if (!doomed_) sys_.insert(sys_.end(), mono.begin(), mono.end());
  sys_total_ += mono.size();
  advance();
}

std::size_t StreamingMixdown::mic_outputs_final(std::size_t frames) const noexcept {
  if (mic_rate_ == 0) return std::numeric_limits<std::size_t>::max();  // no microphone track to wait for
  if (frames == 0) return 0;
  if (!resampled_) return frames;
  // The first output that reads frame `frames` - 1 as its a: its b is a frame not yet received,
  // or, if the track ends there, a itself. Positions only grow with the output index, so
  // everything before it is final. The estimate is off by a step at most; walk to the exact one.
  const std::size_t last = frames - 1;
  auto i = static_cast<std::size_t>(static_cast<double>(last) * ratio_);
  while (i > 0 && mixdown::resample_position(i - 1, ratio_).idx >= last) --i;
  while (mixdown::resample_position(i, ratio_).idx < last) ++i;
  return std::min(i, mixdown::resampled_length(frames, ratio_));
}

void StreamingMixdown::advance() noexcept {
  if (doomed_) return;
  const std::size_t frames = mic_total_ / per_frame();  // whole frames only

  // Once the microphone delivers without a rate, finish() can only answer mix_to_wav's error.
  if (mic_rate_ == 0 && mic_total_ != 0) {
    doomed_ = true;
    std::vector<float>().swap(mic_);
    std::vector<float>().swap(sys_);
    mic_head_ = sys_head_ = 0;
    return;
  }

  std::size_t ready = std::min({mic_outputs_final(frames), sys_total_, std::size_t{WavWriter::kMaxSamples}});
  // The echo stage takes whole frames; a partial one waits for its rest, or for finish().
  if (echo_ && ready > out_)
    ready = out_ + (ready - out_) / EchoStage::kFrameSamples * EchoStage::kFrameSamples;
  if (ready <= out_) return;
  // Without room the samples stay held as floats; the next call, or finish(), tries again.
  if (!wav_.reserve(ready)) return;
  // The layout of what has arrived, whole frames only: for the outputs mixed here it gives the
  // values the finished recording will have.
  const MixLayout layout{mic_rate_ == 0 ? 0 : frames * per_frame(), mic_channels_, mic_rate_, sys_total_};
  const MixWindow window{
      std::span<const float>(mic_.data() + mic_head_, (frames - mic_first_frame_) * per_frame()),
      mic_first_frame_, std::span<const float>(sys_.data() + sys_head_, sys_.size() - sys_head_), sys_first_};
  if (echo_) {
    mix_through_echo(layout, window, ready);
  } else {
    mixdown::mix_range(layout, window, out_, wav_.samples().subspan(out_, ready - out_));
  }
  out_ = ready;
  wav_.note_written(out_);
  drop_consumed(frames);
}

void StreamingMixdown::mix_through_echo(const MixLayout& layout, const MixWindow& window,
                                        std::size_t end) noexcept {
  constexpr std::size_t kFrame = EchoStage::kFrameSamples;
  std::array<float, kFrame> near{};
  std::array<float, kFrame> far{};
  for (std::size_t at = out_; at < end; at += kFrame) {
    const std::size_t count = std::min(kFrame, end - at);
    mixdown::mic_range(layout, window, at, std::span(near).first(count));
    std::fill(near.begin() + static_cast<std::ptrdiff_t>(count), near.end(), 0.0f);
    // The system audio as mix_range adds it: 0.0 past its end.
    const std::size_t sys_count = at < layout.sys_samples ? std::min(count, layout.sys_samples - at) : 0;
    if (sys_count > 0) std::copy_n(window.sys.data() + (at - window.sys_first), sys_count, far.begin());
    std::fill(far.begin() + static_cast<std::ptrdiff_t>(sys_count), far.end(), 0.0f);
    // A failing engine leaves this frame as it was and the stage passing the microphone through
    // from then on: the meeting goes on being recorded, only with its echo.
    (void)echo_->process(far, near);
    mixdown::encode_pairs(near, far, wav_.samples().subspan(at, count));
  }
}

void StreamingMixdown::drop_consumed(std::size_t whole_frames) noexcept {
  if (mic_rate_ != 0) {
    // The next output interpolates from frame floor(out_ / ratio) on.
    std::size_t keep = resampled_ ? mixdown::resample_position(out_, ratio_).idx : out_;
    keep = std::min(keep, whole_frames);
    if (keep > mic_first_frame_) {
      drop_front(mic_, mic_head_, (keep - mic_first_frame_) * per_frame());
      mic_first_frame_ = keep;
    }
  }
  if (out_ > sys_first_) {
    drop_front(sys_, sys_head_, out_ - sys_first_);
    sys_first_ = out_;
  }
}

void StreamingMixdown::drop_front(std::vector<float>& v, std::size_t& head, std::size_t count) noexcept {
  head += count;
  // Move the kept values down only once the dropped ones are the larger part, so each value is
  // moved at most about once.
  constexpr std::size_t kMinDrop = std::size_t{1} << 14;
  if (head >= kMinDrop && 2 * head >= v.size()) {
    v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(head));
    head = 0;
    // A tail that was long (one source far ahead) gives its memory back once it is mixed.
    if (v.capacity() > (std::size_t{1} << 20) && 4 * v.size() < v.capacity()) v.shrink_to_fit();
  }
}

std::expected<Wav, RecordingError> StreamingMixdown::finish() && {
  // The same checks, in the same order, as the batch mixdown.
  const MixLayout layout{mic_total_, mic_channels_, mic_rate_, sys_total_};
  const auto n = mixdown::checked_mixed_length(layout);
  if (!n) return std::unexpected(n.error());
  // Not doomed here: that state always ends in one of the errors above.
  if (!wav_.reserve(*n)) return std::unexpected(RecordingError::kOutOfMemory);
  if (*n > out_) {
    const MixWindow window{
        std::span<const float>(mic_.data() + mic_head_, mic_.size() - mic_head_), mic_first_frame_,
        std::span<const float>(sys_.data() + sys_head_, sys_.size() - sys_head_), sys_first_};
    if (echo_) {
      mix_through_echo(layout, window, *n);
    } else {
      mixdown::mix_range(layout, window, out_, wav_.samples().subspan(out_, *n - out_));
    }
  }
  std::vector<float>().swap(mic_);
  std::vector<float>().swap(sys_);
  wav_.finish(*n);
  return std::move(wav_);
}

}  // namespace talko
