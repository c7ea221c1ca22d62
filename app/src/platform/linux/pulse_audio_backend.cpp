#include "platform/linux/pulse_audio_backend.hpp"

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/linux/pulse_mic_probe.hpp"
#include "platform/linux/pulse_record_stream.hpp"

namespace talko {
namespace {

using pulse::Clock;

// Choosing the microphone runs on the thread that starts the recording (the window's thread),
// so a server that does not answer may hold it only briefly.
constexpr std::chrono::seconds kProbeLimit{3};
// Opening a stream runs on its capture thread and gives way at once to a stop; the limit only
// ends a recording's wait for a server that never answers.
constexpr std::chrono::seconds kOpenLimit{10};
constexpr std::uint16_t kSystemChannels = 2;

// The connection the streams of one recording share: one loop thread serves both. A new
// connection is made when none is alive (the last stream let go of it) or the one alive broke.
class SharedConnection {
 public:
  std::expected<std::shared_ptr<pulse::PulseConnection>, pulse::OpenFailure> get(
      const std::string& server, Clock::time_point deadline, const std::stop_token& stop) {
    // Held while connecting, so the two capture threads of a recording never make two.
    std::lock_guard lock(mutex_);
    if (auto alive = current_.lock(); alive && !alive->broken()) return alive;
    auto fresh = pulse::PulseConnection::connect(server, deadline, stop);
    if (!fresh) return std::unexpected(fresh.error());
    std::shared_ptr<pulse::PulseConnection> shared = std::move(*fresh);
    current_ = shared;
    return shared;
  }

 private:
  std::mutex mutex_;
  std::weak_ptr<pulse::PulseConnection> current_;
};

class PulseAudioBackend final : public AudioBackend {
 public:
  explicit PulseAudioBackend(PulseBackendOptions options) : options_(std::move(options)) {}

  MicSetup select_mic() override {
    return pulse::probe_default_mic(options_.server, Clock::now() + kProbeLimit);
  }

  std::expected<std::unique_ptr<AudioStream>, std::string> open_mic(const MicSetup& setup,
                                                                    MicBlockHandler on_block,
                                                                    StreamErrorHandler on_error,
                                                                    std::stop_token stop) override {
    if (!setup.device) return std::unexpected(pulse::pulse_error(PA_ERR_NOENTITY));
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
    request.source = *setup.device;
    // Bound to the device chosen at the start: left free, the server would move the stream to
    // another source when this one vanishes, possibly the speakers' monitor, and the computer's
    // playback would enter the mix twice. Channels are taken by position, as the device has them.
    request.flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_NO_REMAP_CHANNELS);
    request.stream_name = "Микрофон";
    request.on_data = std::move(on_block);
    request.on_error = std::move(on_error);
    request.bound_to_source = true;
    return open_stream(std::move(request), stop);
  }

  std::expected<std::unique_ptr<AudioStream>, std::string> open_system(SystemBlockHandler on_block,
                                                                       std::stop_token stop) override {
    pulse::RecordRequest request;
    request.source = "@DEFAULT_MONITOR@";
    request.sample_spec = pa_sample_spec{PA_SAMPLE_FLOAT32NE, OUTPUT_RATE, kSystemChannels};
    request.stream_name = "Системный звук";
    // The server's bytes carry no alignment promise for floats: copy into our own block.
    request.on_data = [on_block = std::move(on_block),
                       block = std::vector<float>()](std::span<const std::byte> bytes) mutable {
      block.resize(bytes.size() / sizeof(float));
      std::memcpy(block.data(), bytes.data(), block.size() * sizeof(float));
      on_block(block, kSystemChannels);
    };
    return open_stream(std::move(request), stop);
  }

 private:
  std::expected<std::unique_ptr<AudioStream>, std::string> open_stream(pulse::RecordRequest request,
                                                                       const std::stop_token& stop) {
    const auto deadline = Clock::now() + kOpenLimit;
    auto connection = connection_.get(options_.server, deadline, stop);
    if (!connection) {
      if (connection.error().stopped) return nullptr;
      return std::unexpected(connection.error().reason);
    }
    request.fragment_usec = static_cast<pa_usec_t>(std::chrono::microseconds(options_.fragment).count());
    auto stream = pulse::PulseRecordStream::open(std::move(*connection), std::move(request), deadline, stop);
    if (!stream) return std::unexpected(stream.error().reason);
    return std::unique_ptr<AudioStream>(std::move(*stream));
  }

  PulseBackendOptions options_;
  SharedConnection connection_;
};

}  // namespace

std::unique_ptr<AudioBackend> make_pulse_audio_backend(PulseBackendOptions options) {
  return std::make_unique<PulseAudioBackend>(std::move(options));
}

}  // namespace talko
