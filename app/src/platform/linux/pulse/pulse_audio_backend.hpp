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
  // How often each stream's loop takes in what the server sent. The server sends whenever the
  // device renders, which its busiest player sets (every 5 ms for a call app buffering 20 ms),
  // whatever the fragment; each packet taken alone cost the loop a wake-up. In rounds of 40 ms
  // the meters still see a block or more per refresh, blocks keep the time they were captured
  // (the round's end dates them), and a stop takes in what had come before it. Zero: each
  // packet as it comes.
  std::chrono::milliseconds take_in_every{40};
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
