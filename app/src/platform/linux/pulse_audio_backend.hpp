#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "recording/audio_backend.hpp"

namespace talko {

struct PulseBackendOptions {
  // A server named the way libpulse names one ("unix:/path/native"); empty: libpulse's usual
  // choice (PULSE_SERVER, client.conf, the user's runtime directory).
  std::string server;
  // How much sound each delivered block holds. Small blocks arrive steadily; each costs the
  // loop thread one wake-up.
  std::chrono::milliseconds fragment{20};
};

// The sound server (PulseAudio, or PipeWire through pipewire-pulse): the default source as the
// microphone (unless it is an output's monitor), the default sink's monitor as what the computer
// plays, each followed through default changes and server restarts. Each stream has its own
// connection, loop thread and follower thread; the backend itself holds no connection.
std::unique_ptr<AudioBackend> make_pulse_audio_backend(PulseBackendOptions options = {});

}  // namespace talko
