#pragma once

#include <memory>
#include <string>

#include "lib/guarded.hpp"
#include "recording/recording.hpp"

namespace talko {

// The recording slot: empty, claimed by a start that is still choosing the microphone and
// starting its threads, or holding the running recording.
struct RecordingSlot {
  std::unique_ptr<Recording> recording;
  bool starting = false;

  bool busy() const { return recording || starting; }
};

// The one shared state record, created at startup and alive for the whole process.
//
// Lock order: `rec`, then `token`; each lock is held only to look, copy or swap, never across
// a wait on the sound server or the network, so the window's thread never waits behind them.
// Nothing here is ever persisted: every start begins logged out with no recording.
struct AppState {
  Guarded<std::string> token;  // session token; empty means logged out
  Guarded<RecordingSlot> rec;  // the running recording, if any
};

}  // namespace talko
