#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "lib/guarded.hpp"
#include "lib/logins_in_flight.hpp"
#include "lib/meeting_activity.hpp"
#include "lib/meeting_watch.hpp"
#include "lib/unsent_meetings.hpp"
#include "lib/upload_progress.hpp"
#include "recording/recording.hpp"
#include "util/secret_text.hpp"

namespace talko {

// The recording slot: empty, claimed by a start that is still choosing the microphone and
// starting its threads, or holding the running recording.
struct RecordingSlot {
  std::unique_ptr<Recording> recording;
  MeetingActivity::Hold activity;  // held while `recording` is
  std::string account;             // who was logged in when it started; empty: nobody
  MeetingWatch watch;              // whether `recording` seems over or too long
  bool starting = false;

  bool busy() const { return recording || starting; }
};

// The one shared state record, created at startup and alive for the whole process.
//
// Lock order: `rec`, then `token`, then `account`; each lock is held only to look, copy or swap, never across
// a wait on the sound server or the network, so the window's thread never waits behind them.
// `activity`, `uploads` and `unsent` have locks of their own that are leaves: they may be taken
// under `rec` or `token`, and no other lock is ever taken under them.
// Nothing here is ever persisted: every start begins logged out with no recording, and unsent
// meetings live in memory only.
struct AppState {
  // Declared first so they outlive every hold and upload of the members below.
  MeetingActivity activity;  // meetings being recorded, finished or sent
  UploadsInFlight uploads;   // the uploads' progress

  Guarded<SecretText> token;  // session token; empty means logged out
  // Whose session `token` is: the e-mail it logged in with, as account_of() makes it. Changed
  // only together with `token`, under its lock, so a copy of both taken under `token` belongs
  // together.
  Guarded<std::string> account;
  Guarded<RecordingSlot> rec;  // the running recording, if any
  UnsentMeetings unsent;       // finished meetings whose upload failed
  LoginsInFlight logins;       // for the user to give them up
  // Why the session ended without the user logging out (the service refused its token), for the
  // login screen; empty otherwise. A leaf lock, taken after `token` and `account` are released.
  Guarded<std::string> login_notice;
  // Whether the network is one the user pays by the amount (then nothing is sent by itself);
  // kept by the network monitor's watcher.
  std::atomic<bool> network_metered{false};
  // When a meeting seems over or too long; the front end sets it before any command runs.
  MeetingLimits limits;
};

// The account an e-mail logs in to, as one name: the service takes the address without its
// surrounding blanks and in any letter case.
std::string account_of(std::string_view email);

// The session as one copy: the token and whose it is.
struct Session {
  SecretText token;
  std::string account;
};
Session current_session(AppState& state);

// Whether quitting now would lose a meeting: one is being recorded, finished or sent, or one
// whose upload failed is held.
inline bool quitting_loses_a_meeting(const AppState& state) {
  return state.activity.busy() || !state.unsent.empty();
}

}  // namespace talko
