#include "platform/linux/pulse/pulse_audio_backend.hpp"

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/linux/pulse/pulse_following_stream.hpp"
#include "platform/linux/pulse/pulse_mic_probe.hpp"
#include "platform/linux/pulse/pulse_record_stream.hpp"

namespace talko {
namespace {

using pulse::Clock;

// Choosing the microphone runs on the thread that starts the recording (a worker of its own,
// never the window's), so a server that does not answer holds up only that start, and briefly.
constexpr std::chrono::seconds kProbeLimit{3};
// Opening a stream runs on its capture thread and gives way at once to a stop; the limit only
// ends a recording's wait for a server that never answers.
constexpr std::chrono::seconds kOpenLimit{10};
constexpr std::uint16_t kSystemChannels = 2;

class PulseAudioBackend final : public AudioBackend {
 public:
  explicit PulseAudioBackend(PulseBackendOptions options) : options_(std::move(options)) {}

  EchoCancellerFactory echo_cancellers() const override { return options_.echo_cancellers; }

  MicSetup select_mic() override {
    return pulse::probe_default_mic(options_.server, Clock::now() + kProbeLimit);
  }

  std::expected<std::unique_ptr<AudioStream>, std::string> open_mic(const MicSetup& setup,
                                                                    MicBlockHandler on_block,
                                                                    StreamErrorHandler on_error,
                                                                    SourceEventHandler on_event,
                                                                    std::stop_token stop) override {
    pulse::RecordRequest request;
    switch (setup.sample_format) {
      case SampleFormat::kFloat32:
        request.sample_spec.format = PA_SAMPLE_FLOAT32NE;
        break;
      case SampleFormat::kSigned16:
        request.sample_spec.format = PA_SAMPLE_S16NE;
        break;
      case SampleFormat::kUnsupported:
        return std::unexpected(pulse::pulse_error(PA_ERR_NOTSUPPORTED));
    }
    request.sample_spec.rate = setup.sample_rate;
    request.sample_spec.channels = static_cast<std::uint8_t>(setup.channels);
    if (setup.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&request.sample_spec)) {
      return std::unexpected(pulse::pulse_error(PA_ERR_INVALID));
    }
    // The chosen device's channels are taken by position, as the device has them. Each stream
    // is bound to its device: left free, the server would move it to a source of its own
    // choosing when this one vanishes, possibly the speakers' monitor, and the computer's
    // playback would enter the mix twice; the following stream picks the new default instead.
    // Without a device the stream waits for one, whose channels the server converts.
    if (setup.device) {
      request.source = *setup.device;
      request.flags = PA_STREAM_NO_REMAP_CHANNELS;
    }
    request.stream_name = "Микрофон";
    request.on_data = std::move(on_block);
    // Failures the following stream handles itself; the microphone's owner hears of the rest.
    request.on_trouble = [on_error = std::move(on_error)](pulse::StreamTrouble, const std::string& what) {
      if (on_error) on_error(what);
    };
    return open_stream(pulse::FollowTarget::kDefaultInput, CaptureSource::kMicrophone, std::move(request),
                       std::move(on_event), stop, !setup.device);
  }

  std::expected<std::unique_ptr<AudioStream>, std::string> open_system(SystemBlockHandler on_block,
                                                                       SourceEventHandler on_event,
                                                                       std::stop_token stop) override {
    pulse::RecordRequest request;  // no source: the default sink's monitor, looked up by name
    request.sample_spec = pa_sample_spec{PA_SAMPLE_FLOAT32NE, OUTPUT_RATE, kSystemChannels};
    request.stream_name = "Системный звук";
    // The server's bytes carry no alignment promise for floats: copy into our own block.
    request.on_data = [on_block = std::move(on_block), block = std::vector<float>()](
                          std::span<const std::byte> bytes, Clock::time_point captured) mutable {
      block.resize(bytes.size() / sizeof(float));
      std::memcpy(block.data(), bytes.data(), block.size() * sizeof(float));
      on_block(block, kSystemChannels, captured);
    };
    return open_stream(pulse::FollowTarget::kDefaultOutputMonitor, CaptureSource::kSystemAudio,
                       std::move(request), std::move(on_event), stop);
  }

 private:
  std::expected<std::unique_ptr<AudioStream>, std::string> open_stream(
      pulse::FollowTarget target, CaptureSource source, pulse::RecordRequest request,
      SourceEventHandler on_event, const std::stop_token& stop, bool wait_for_device = false) {
    request.fragment_usec = static_cast<pa_usec_t>(std::chrono::microseconds(options_.fragment).count());
    pulse::FollowRequest follow{options_.server,
                                std::chrono::microseconds(options_.take_in_every),
                                target,
                                source,
                                std::move(request),
                                std::move(on_event),
                                wait_for_device};
    auto stream = pulse::FollowingRecordStream::open(std::move(follow), Clock::now() + kOpenLimit, stop);
    if (!stream) return std::unexpected(stream.error().reason);
    if (!*stream) return nullptr;
    return std::unique_ptr<AudioStream>(std::move(*stream));
  }

  PulseBackendOptions options_;
};

}  // namespace

std::unique_ptr<AudioBackend> make_pulse_audio_backend(PulseBackendOptions options) {
  return std::make_unique<PulseAudioBackend>(std::move(options));
}

}  // namespace talko
