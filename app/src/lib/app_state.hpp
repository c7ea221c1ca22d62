#pragma once

#include <optional>
#include <string>

#include "lib/guarded.hpp"
#include "recording/rec_handle.hpp"

namespace talko {

// The one shared state record, created at startup and alive for the whole process.
//
// Lock order: `rec`, then a sample buffer inside the handle, then `token`; each inner lock is
// released before the next is taken, and `token` is never held across a wait. Nothing here is
// ever persisted: every start begins logged out with no recording.
struct AppState {
  Guarded<std::string> token;             // session token; empty means logged out
  Guarded<std::optional<RecHandle>> rec;  // the running recording, if any
};

}  // namespace talko
