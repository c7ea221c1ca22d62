#pragma once

#include <memory>
#include <string>

#include "recording/audio_backend.hpp"

namespace talko {

// The sound server (PulseAudio, or PipeWire through pipewire-pulse): the default source as the
// microphone, the default sink's monitor as what the computer plays. Each stream has its own
// connection and loop thread; the backend itself holds no connection, so it survives a server
// restart between recordings. `server` names a server the way libpulse does
// ("unix:/path/native"); empty means libpulse's usual choice.
std::unique_ptr<AudioBackend> make_pulse_audio_backend(std::string server = {});

}  // namespace talko
