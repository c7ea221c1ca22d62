#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/fake_audio_backend.hpp"
#include "lib/app_state.hpp"
#include "lib/commands.hpp"
#include "recording/recording.hpp"
#include "support/eventually.hpp"

namespace talko::testing {

// Ends a recording a test left running. Without it the recording's capture threads would be
// detached at the end of the test and outlive the fixture's fake sound server.
inline void finish_recording_left_running(AppState& state) {
  std::unique_ptr<Recording> left;
  {
    auto slot = state.rec.lock();
    left = std::move(slot->recording);
  }
  if (left) (void)left->finish();
}

// Starts a recording and feeds it `seconds` of a quiet constant level through the fake
// microphone, once both of its streams are open.
inline void record_quiet_tone(AppState& state, FakeAudioBackend& audio, double seconds) {
  ASSERT_EQ(start_record(state, audio), CommandResult(nullptr));
  ASSERT_TRUE(audio.both_streams_open()) << "capture streams never opened";
  std::vector<float> samples(static_cast<std::size_t>(seconds * 48000), 0.25f);
  ASSERT_TRUE(audio.push_mic(std::as_bytes(std::span<const float>(samples))));
}

// A finished file of `seconds` of silence, as a stop makes it.
inline Wav short_wav(double seconds) {
  auto wav = Wav::create();
  const auto n = static_cast<std::size_t>(seconds * 48000);
  if (!wav || !wav->reserve(n)) std::abort();
  wav->finish(n);
  return std::move(*wav);
}

}  // namespace talko::testing
