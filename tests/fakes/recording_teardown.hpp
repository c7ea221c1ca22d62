#pragma once

#include <memory>
#include <utility>

#include "lib/app_state.hpp"
#include "recording/recording.hpp"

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

}  // namespace talko::testing
