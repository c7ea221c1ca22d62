#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "lib/app_state.hpp"
#include "lib/command_result.hpp"

namespace talko {

class AudioBackend;
class HttpTransport;
class UrlOpener;

// The bodies of the commands, each taking only what it needs. The dispatcher has already
// checked their arguments.

// Answer at once and never wait on the sound server or the network: safe on the window's thread.
CommandResult logout(AppState& state);
CommandResult is_logged_in(AppState& state);
CommandResult is_recording(AppState& state);
// The running recording's time, sources and echo handling, or null without one. The slot's lock is only ever
// held to look or swap, and the snapshot itself is a read of atomics.
// Besides: "quiet_prompt", true while the app asks whether the meeting is over, and then
// "quiet_question", the question in words. Each source ("mic", "system") has its "state",
// "level", "problem" (whether that state is one, as the one table of source warnings says) and,
// for a problem, its "warning" in words.
CommandResult recording_status(AppState& state);
// The running recording's status and what its length and quiet call for, or nothing.
struct WatchedRecording {
  RecordingStatus status;
  MeetingVerdict verdict;
};
std::optional<WatchedRecording> watched_recording(AppState& state);
// The user answers the question whether the meeting is over with "go on": the quiet counts
// anew from now. Null, or "Запись не идёт". Answers at once.
CommandResult keep_recording(AppState& state);
CommandResult open_url(UrlOpener& urls, const std::string& url);
// Pause and resume the running recording: while paused nothing captured goes into the meeting
// and its time stands still; a stop works as ever. Null (also when it already was so), or "Запись
// не идёт". Answer at once.
CommandResult pause_record(AppState& state);
CommandResult resume_record(AppState& state);

// A start's claim on the recording slot: while it lives the slot is busy. It ends when the
// start puts its recording in the slot, or when it is destroyed (the start failed, threw, or
// never got a thread), which frees the slot again.
class SlotClaim {
 public:
  SlotClaim(SlotClaim&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
  SlotClaim& operator=(SlotClaim&&) = delete;
  ~SlotClaim();

 private:
  friend std::expected<SlotClaim, std::string> claim_recording_slot(AppState& state);
  friend CommandResult start_claimed_recording(AppState& state, AudioBackend& audio, SlotClaim claim);
  explicit SlotClaim(AppState& state) noexcept : state_(&state) {}
  AppState* state_;
};

// start_record in two halves. The claim answers at once: "Запись уже идёт" when a recording
// runs or is starting, else the slot is reserved for this start. The start then chooses the
// microphone and starts the threads, which may wait on the sound server for a few seconds, so
// front ends with a window run it off the window's thread; it fills the slot, or frees it and
// answers why not.
std::expected<SlotClaim, std::string> claim_recording_slot(AppState& state);
CommandResult start_claimed_recording(AppState& state, AudioBackend& audio, SlotClaim claim);
// Both halves on the calling thread.
CommandResult start_record(AppState& state, AudioBackend& audio);

// stop_record in two halves. The first answers at once: it takes the recording out of the slot
// (the slot is free for the next meeting from here), ends its capture and copies the token; a
// stop with no recording answers "Запись не идёт". The second waits for the capture threads,
// mixes, and uploads; it blocks on the network. When the upload cannot be made or fails, the
// finished file is kept among the unsent meetings with the failure's text, which is still the
// answer; only a recording too short or too long to make a file of is dropped. A meeting is
// uploaded only into the account logged in when it started (or, started logged out, when it
// stopped): under another account's session it is kept for its own.
// A StoppedRecording destroyed before its second half ran (no thread could be had for it) still
// keeps the meeting: it finishes it where it is destroyed and keeps it among the unsent ones.
struct StoppedRecording {
  StoppedRecording() = default;
  StoppedRecording(StoppedRecording&&) noexcept = default;
  StoppedRecording& operator=(StoppedRecording&&) noexcept = default;
  ~StoppedRecording();

  AppState* state = nullptr;  // where the meeting is kept if the upload never runs
  std::unique_ptr<Recording> recording;
  SecretText token;                // as held when the user stopped
  std::string session_account;     // whose that token is
  std::string account;             // whose meeting this is: it is uploaded with no other
  MeetingActivity::Hold activity;  // the meeting stays in hand until it is sent or kept
};
std::expected<StoppedRecording, std::string> take_recording(AppState& state);
CommandResult finish_and_upload(AppState& state, StoppedRecording stopped, HttpTransport& http,
                                std::string_view api_base);
// Both halves on the calling thread.
CommandResult stop_record(AppState& state, HttpTransport& http, std::string_view api_base);

// The unsent meetings the session's account may see, oldest first: [{"id", "seconds", "error",
// "state", "line"}]: "state" is "waiting" (it goes by itself once the network allows), "sending"
// or "failed" (only the user sends it); "line" what the list shows of it: "ждёт сети",
// "отправляется N %", or its last error. Answers at once.
CommandResult unsent_meetings(AppState& state);
std::string_view unsent_state_name(const UnsentSummary& meeting);
std::string unsent_line(const UnsentSummary& meeting, bool metered);
// Frees an unsent meeting the session's account may see: null, or why not (unknown id, another
// account's, being sent). Answers at once.
CommandResult discard_unsent(AppState& state, std::uint64_t id);
// Stops the send of an unsent meeting that is under way: it ends within about a second with a
// failure and the meeting stays unsent, ready to be sent again. Null, also when that meeting is
// not being sent; an unknown id fails. Answers at once.
CommandResult cancel_send(AppState& state, std::uint64_t id);
// The upload begun last: {"sent", "total"} in bytes of its request body (sent: what the
// service has received), with "seconds_left" once its rate is known, or null when nothing is
// being sent (or its bytes have not started moving). Answers at once.
CommandResult upload_progress(AppState& state);
// Stops the upload begun last (the one upload_progress shows): its stop_record or send_unsent
// then fails within about a second and the meeting is kept unsent, ready to be sent again. Null,
// also when nothing is being sent. Answers at once.
CommandResult cancel_upload(AppState& state);

// send_unsent in two halves, as stop_record. The claim answers at once: an unknown id, "Отправка
// уже идёт" while that meeting is being sent, "Сначала войдите в аккаунт" with no session (kept
// as the meeting's error); else the meeting is marked as being sent and lent with the token. The
// send blocks on the network and answers as a stop's upload does: a success frees the meeting, a
// failure keeps it with the new text. A claim destroyed before its send ran (no thread could be
// had for it) ends the send as failed, so the meeting stays kept and can be sent again.
struct ClaimedUnsent {
  ClaimedUnsent(AppState& state, std::uint64_t id, std::span<const std::uint8_t> wav) noexcept
      : state(&state), id(id), wav(wav) {}
  ClaimedUnsent(ClaimedUnsent&& other) noexcept
      : state(std::exchange(other.state, nullptr)),
        id(other.id),
        wav(other.wav),
        cancel(std::move(other.cancel)),
        token(std::move(other.token)),
        activity(std::move(other.activity)) {}
  ClaimedUnsent& operator=(ClaimedUnsent&&) = delete;
  ~ClaimedUnsent();

  AppState* state;  // null once the send has ended
  std::uint64_t id = 0;
  std::span<const std::uint8_t> wav;  // lent by state.unsent until the send ends
  std::stop_token cancel;             // stopped by cancel_send(id)
  SecretText token;
  MeetingActivity::Hold activity;
};
std::expected<ClaimedUnsent, std::string> claim_unsent(AppState& state, std::uint64_t id);
CommandResult send_claimed_unsent(AppState& state, ClaimedUnsent claimed, HttpTransport& http,
                                  std::string_view api_base);
// Both halves on the calling thread.
CommandResult send_unsent(AppState& state, HttpTransport& http, std::string_view api_base, std::uint64_t id);

// Waits on the service, at most kLoginLimit; the token is replaced only on success (and the
// login screen's notice cleared). cancel_login ends it within about a second with a failure.
CommandResult login(AppState& state, HttpTransport& http, std::string_view api_base, const std::string& email,
                    const std::string& password);
// Gives up the logins under way. Null; answers at once.
CommandResult cancel_login(AppState& state);
// Why the session ended without a logout, for the login screen (the text), or null. Answers at
// once.
CommandResult session_notice(AppState& state);
// The service refused `refused` (a 401 to an upload): that session ends as a logout would, unless
// a newer login has replaced it, and the login screen is told why. Any thread.
void end_refused_session(AppState& state, std::string_view refused);

}  // namespace talko
