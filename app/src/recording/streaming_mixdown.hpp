#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "recording/echo_stage.hpp"
#include "recording/mixdown.hpp"
#include "recording/wav.hpp"
#include "recording/wav_writer.hpp"

namespace talko {

// The mixdown done while the recording runs: blocks of both sources go in as they arrive, every
// output sample whose inputs can no longer change is mixed and encoded straight into the growing
// WAV file, and only what is still needed stays as floats: the unmatched tail of the source
// that is ahead, the microphone frames the next outputs interpolate between, and a partly
// received microphone frame. finish() mixes that rest with the final lengths and writes the
// header.
//
// The result is mix_to_wav's, byte for byte and error for error, for the concatenation of the
// blocks. Why holding back is enough: output i reads microphone frames floor(i / ratio) and the
// one after, and system sample i; once both frames are whole and present and the system sample
// has arrived, later input changes neither them nor output i (the track's length only grows, so
// i stays inside it). What depends on the final lengths (the last outputs where b falls back to
// a, a trailing partial frame, the padding of the shorter source, the length checks) waits for
// finish().
//
// A meeting longer than the file can hold is cut there: samples that would mix past its last
// output are not taken, so the file is the meeting's first hours rather than nothing.
//
// With an echo stage, the microphone's share of each output passes through it before the
// system audio is added: outputs are then mixed in whole 10 ms frames of the output timeline,
// each frame's microphone share next to the system audio of the same outputs, so the stage
// sees both sources exactly as they meet in the file. While the stage leaves the microphone as
// it is (no bleed found), the bytes are the ones mixed without it.
//
// Single-threaded: one thread feeds and finishes it (or hands it over with a happens-before).
class StreamingMixdown {
 public:
  // Fails with kOutOfMemory when the file's room cannot be reserved. echo may be null.
  static std::expected<StreamingMixdown, RecordingError> create(std::uint32_t mic_rate,
                                                                std::uint16_t mic_channels,
                                                                std::unique_ptr<EchoStage> echo = nullptr);
  // The same, into a file the caller made (tests give one that starts small and grows), cut at
  // `max_samples` outputs (at most WavWriter::kMaxSamples; tests give a short one).
  static StreamingMixdown create(std::uint32_t mic_rate, std::uint16_t mic_channels, Wav file,
                                 std::size_t max_samples = WavWriter::kMaxSamples,
                                 std::unique_ptr<EchoStage> echo = nullptr) noexcept;

  // Append a block of the microphone (interleaved; frames may be split across blocks) or of the
  // system audio (mono at OUTPUT_RATE), then mix what has become final. What lies past the cut
  // is dropped. Throws std::bad_alloc if the block cannot be held, having changed nothing.
  void add_mic(std::span<const float> interleaved);
  void add_sys(std::span<const float> mono);

  // Output samples already mixed and encoded; they are the finished file's first samples.
  std::size_t mixed() const noexcept { return out_; }
  std::span<const std::int16_t> mixed_samples() noexcept { return wav_.samples().first(out_); }
  // The file's number with the keeper (0: not held), for telling whose meeting it is.
  const Wav& file() const noexcept { return wav_; }
  // kNone without an echo stage.
  EchoState echo_state() const noexcept { return echo_ ? echo_->state() : EchoState::kNone; }

  // Floats still held, of both sources.
  std::size_t held_samples() const noexcept { return (mic_.size() - mic_head_) + (sys_.size() - sys_head_); }

  // The whole file, or mix_to_wav's error for the tracks as taken (too short, a microphone
  // without a rate).
  std::expected<Wav, RecordingError> finish() &&;

 private:
  StreamingMixdown(Wav wav, std::uint32_t mic_rate, std::uint16_t mic_channels, std::size_t max_samples,
                   std::unique_ptr<EchoStage> echo) noexcept;

  // Outputs [out_, end) through the echo stage, frame by frame, into wav_; a last partial
  // frame (only at finish) goes to the stage padded with silence.
  void mix_through_echo(const mixdown::MixLayout& layout, const mixdown::MixWindow& window,
                        std::size_t end) noexcept;

  std::size_t per_frame() const noexcept { return mic_channels_ < 2 ? 1 : mic_channels_; }
  // Outputs whose microphone value is final with `frames` whole frames received.
  std::size_t mic_outputs_final(std::size_t frames) const noexcept;
  void advance() noexcept;
  void drop_consumed(std::size_t whole_frames) noexcept;
  static void drop_front(std::vector<float>& v, std::size_t& head, std::size_t count) noexcept;

  Wav wav_;
  std::uint32_t mic_rate_;
  std::uint16_t mic_channels_;
  bool resampled_;  // mic_rate_ differs from OUTPUT_RATE (and is not 0)
  double ratio_;

  // Samples taken so far, whole tracks up to the cut.
  std::size_t mic_total_ = 0;  // interleaved values
  std::size_t sys_total_ = 0;
  // The cut: the most of each track that mixes into at most max_samples outputs.
  std::size_t mic_cap_;
  std::size_t sys_cap_;

  // What is held: mic_[mic_head_..] is the microphone from frame mic_first_frame_ on,
  // sys_[sys_head_..] the system audio from sample sys_first_ on. Consumed values are dropped
  // from the front lazily, so appending stays amortised O(1).
  std::vector<float> mic_;
  std::size_t mic_head_ = 0;
  std::size_t mic_first_frame_ = 0;
  std::vector<float> sys_;
  std::size_t sys_head_ = 0;
  std::size_t sys_first_ = 0;

  std::size_t out_ = 0;  // outputs mixed into wav_
  // The result is already known to be an error (microphone samples without a rate): the
  // samples are only counted from then on, so they do not fill the memory.
  bool doomed_ = false;
  std::unique_ptr<EchoStage> echo_;
};

}  // namespace talko
