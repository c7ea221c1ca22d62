#pragma once

#include <memory>

#include "platform/linux/echo/speex_echo_canceller.hpp"
#include "platform/linux/pulse/pulse_audio_backend.hpp"

namespace talko {

// The sound server every front end records from (PulseAudio's protocol, which PipeWire speaks
// too), removing the speakers' echo with SpeexDSP's canceller once a recording hears it. A
// program using it links talko_pulse and talko_echo.
inline std::unique_ptr<AudioBackend> make_app_audio_backend() {
  PulseBackendOptions options;
  options.echo_cancellers = make_speex_echo_canceller;
  return make_pulse_audio_backend(std::move(options));
}

}  // namespace talko
