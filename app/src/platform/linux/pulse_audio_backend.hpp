#pragma once

#include <memory>

#include "recording/audio_backend.hpp"

namespace talko {

// The sound server (PulseAudio, or PipeWire through pipewire-pulse): the default source as the
// microphone, the default sink's monitor as what the computer plays.
std::unique_ptr<AudioBackend> make_pulse_audio_backend();

}  // namespace talko
