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
  // How much sound each delivered block holds; the server also sets its own wake-up period from
  // it (about a quarter of it on PulseAudio), and each delivery costs the loop thread a wake-up.
  // 40 ms keeps capture under 1 % of a core for an hour-long meeting, while the meters (100 ms
  // windows) still see a block or more per refresh. The stop does not wait for the block on its
  // way, so at most this much of the meeting's last moment becomes the padding's silence.
  std::chrono::milliseconds fragment{40};
  // What the backend's recordings remove the speakers' echo with (the application gives
  // SpeexDSP's canceller); empty: no echo handling.
  EchoCancellerFactory echo_cancellers;
};

// The sound server (PulseAudio, or PipeWire through pipewire-pulse): the default source as the
// microphone (unless it is an output's monitor), the default sink's monitor as what the computer
// plays, each followed through default changes and server restarts. Each stream has its own
// connection, loop thread and follower thread; the backend itself holds no connection.
std::unique_ptr<AudioBackend> make_pulse_audio_backend(PulseBackendOptions options = {});

}  // namespace talko
