#include "platform/linux/pulse_audio_backend.hpp"

namespace talko {
namespace {

// Placeholder until the PulseAudio streams land: no microphone, no system audio.
class NoSoundServer final : public AudioBackend {
 public:
  MicSetup select_mic() override { return {}; }
  std::expected<std::unique_ptr<AudioStream>, std::string> open_mic(const MicSetup&, MicBlockHandler,
                                                                    StreamErrorHandler) override {
    return std::unexpected("not connected");
  }
  std::expected<std::unique_ptr<AudioStream>, std::string> open_system(SystemBlockHandler) override {
    return std::unexpected("not connected");
  }
};

}  // namespace

std::unique_ptr<AudioBackend> make_pulse_audio_backend() { return std::make_unique<NoSoundServer>(); }

}  // namespace talko
