#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "fakes/fake_clock.hpp"
#include "recording/audio_backend.hpp"
#include "support/eventually.hpp"

namespace talko::testing {

// A sound server for logic tests: a microphone with a chosen setup, and blocks and device events
// the test pushes into whichever streams are open, timed by a clock the test moves. Counts the
// streams that were ever opened and are open now. Fault switches make an open fail with a
// reason, or throw.
class FakeAudioBackend final : public AudioBackend {
 public:
  MicSetup mic_setup{std::string("fake-mic"), 48000, 1, SampleFormat::kFloat32};
  bool fail_mic = false;
  bool fail_system = false;
  bool throw_on_select = false;
  bool throw_mic = false;     // open_mic throws instead of answering
  bool throw_system = false;  // open_system throws instead of answering
  std::atomic<int> opened{0};
  std::atomic<int> open_now{0};
  std::atomic<int> open_calls{0};
  FakeClock fake_clock;
  EchoCancellerFactory echo;  // set before a recording starts

  const MonotonicClock& clock() const override { return fake_clock; }
  EchoCancellerFactory echo_cancellers() const override { return echo; }

  // A recording opens its two streams on capture threads of its own: blocks pushed before both
  // are open would go nowhere. True once both are open, false after 5 s.
  bool both_streams_open() {
    return eventually([this] { return open_now == 2; });
  }

  MicSetup select_mic() override {
    if (throw_on_select) throw std::runtime_error("select_mic");
    return mic_setup;
  }

  std::expected<std::unique_ptr<AudioStream>, std::string> open_mic(const MicSetup& setup,
                                                                    MicBlockHandler on_block,
                                                                    StreamErrorHandler on_error,
                                                                    SourceEventHandler on_event,
                                                                    std::stop_token) override {
    ++open_calls;
    if (throw_mic) throw std::runtime_error("open_mic");
    if (fail_mic) return std::unexpected("No such entity");
    std::lock_guard lock(mutex_);
    last_mic_request_ = setup;
    mic_ = std::move(on_block);
    mic_next_ = fake_clock.now();  // nothing is captured before a stream opens
    mic_error_ = std::move(on_error);
    mic_event_ = std::move(on_event);
    return std::make_unique<Stream>(*this, /*mic=*/true);
  }

  std::expected<std::unique_ptr<AudioStream>, std::string> open_system(SystemBlockHandler on_block,
                                                                       SourceEventHandler on_event,
                                                                       std::stop_token) override {
    ++open_calls;
    if (throw_system) throw std::runtime_error("open_system");
    if (fail_system) return std::unexpected("Connection refused");
    std::lock_guard lock(mutex_);
    sys_ = std::move(on_block);
    sys_next_ = fake_clock.now();
    sys_event_ = std::move(on_event);
    return std::make_unique<Stream>(*this, /*mic=*/false);
  }

  // Delivers to an open stream; answers false when that stream is not open. Without a capture
  // time the block is taken as a server would time it: right after the stream's previous block,
  // or, when nothing was captured for a while (the clock moved on further), as having just ended.
  bool push_mic(std::span<const std::byte> block, std::optional<CaptureTime> captured = std::nullopt) {
    std::lock_guard lock(mutex_);
    if (!mic_) return false;
    const std::size_t sample = last_mic_request_.sample_format == SampleFormat::kSigned16 ? 2 : 4;
    const std::size_t frames = block.size() / sample / std::max<std::size_t>(last_mic_request_.channels, 1);
    mic_(block, timed(mic_next_, frames, last_mic_request_.sample_rate, captured));
    return true;
  }
  bool push_system(std::span<const float> block, std::uint16_t channels,
                   std::optional<CaptureTime> captured = std::nullopt) {
    std::lock_guard lock(mutex_);
    if (!sys_) return false;
    const std::size_t frames = channels ? block.size() / channels : 0;
    sys_(block, channels, timed(sys_next_, frames, OUTPUT_RATE, captured));
    return true;
  }
  bool mic_error(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (!mic_error_) return false;
    mic_error_(text);
    return true;
  }
  // Reports a device event of an open stream, as the server's thread would.
  bool event(const SourceEvent& e) {
    std::lock_guard lock(mutex_);
    auto& handler = e.source == CaptureSource::kMicrophone ? mic_event_ : sys_event_;
    if (!handler) return false;
    handler(e);
    return true;
  }
  // What the microphone thread last asked open_mic for.
  MicSetup mic_request() {
    std::lock_guard lock(mutex_);
    return last_mic_request_;
  }

 private:
  class Stream final : public AudioStream {
   public:
    Stream(FakeAudioBackend& owner, bool mic) : owner_(owner), mic_(mic) {
      ++owner_.opened;
      ++owner_.open_now;
    }
    ~Stream() override {
      {
        std::lock_guard lock(owner_.mutex_);
        if (mic_) {
          owner_.mic_ = nullptr;
          owner_.mic_error_ = nullptr;
          owner_.mic_event_ = nullptr;
        } else {
          owner_.sys_ = nullptr;
          owner_.sys_event_ = nullptr;
        }
      }
      // The last touch of the backend: a test that sees 0 here may let it go.
      --owner_.open_now;
    }

   private:
    FakeAudioBackend& owner_;
    bool mic_;
  };

  // The capture time of a stream's block of `frames` frames; `next` is where the stream's
  // following block begins.
  CaptureTime timed(std::optional<CaptureTime>& next, std::size_t frames, std::uint32_t rate,
                    std::optional<CaptureTime> given) const {
    const auto length = std::chrono::nanoseconds(static_cast<std::int64_t>(frames) * 1'000'000'000 /
                                                 std::max<std::uint32_t>(rate, 1));
    CaptureTime at = fake_clock.now() - length;
    if (next && *next > at) at = *next;
    if (given) at = *given;
    next = at + length;
    return at;
  }

  std::mutex mutex_;
  MicSetup last_mic_request_;
  MicBlockHandler mic_;
  StreamErrorHandler mic_error_;
  SourceEventHandler mic_event_;
  SystemBlockHandler sys_;
  SourceEventHandler sys_event_;
  std::optional<CaptureTime> mic_next_, sys_next_;  // where each open stream's next block begins
};

}  // namespace talko::testing
