#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/guarded.hpp"
#include "lib/resend_policy.hpp"
#include "lib/upload_progress.hpp"
#include "lib/user_texts.hpp"
#include "recording/wav.hpp"

namespace talko {

// What the page is told of one unsent meeting.
struct UnsentSummary {
  std::uint64_t id = 0;
  double seconds = 0;
  std::string error;  // why its last upload failed, as the user was told
  // Sent again by itself once the network allows (or, for an expired session, once its account
  // logs in again).
  ResendWhen resend = ResendWhen::kNever;
  bool sending = false;
  UploadFigures progress;  // of the send under way, once its bytes move
};

// Finished meetings whose upload failed, held in memory until they are sent or discarded, so a
// lost session or a dead network never costs the meeting. Nothing of them is ever written to a
// file. Each keeps its WAV file as the recording finished it: held, lent for sending, freed, but
// never copied.
//
// Each meeting belongs to the account that recorded it, and only that account's session sees,
// sends or discards it: a meeting never reaches another account. One recorded with nobody
// logged in belongs to nobody, and any session may send it.
//
// Ids count up from 1 and are never reused, so an id the page read earlier can only name that
// meeting or none. Thread-safe; the lock is a leaf and is never held while memory is unmapped.
class UnsentMeetings {
 public:
  using Clock = std::chrono::steady_clock;

  // Keeps `account`'s meeting whose upload failed with `error`; answers its id. One that waits
  // for the network is first tried again a backoff after `now`.
  std::uint64_t keep(Wav wav, std::string error, std::string account, ResendWhen resend = ResendWhen::kNever,
                     Clock::time_point now = Clock::now());

  // The meetings `account` may see, oldest first.
  std::vector<UnsentSummary> list(std::string_view account) const;
  // Whether any account's meeting is held; how many are.
  bool empty() const;
  std::size_t size() const;
  // Whether `account` has a meeting of its own held (not counting those of nobody).
  bool holds_for(std::string_view account) const;

  // Marks the meeting as being sent and lends its file, which stays valid and unchanged until
  // end_sending(id, …), with the token cancel_sending(id) stops. Fails with kUnsentNotFound (also
  // for another account's meeting), or kSendingAlready while a send of it is in flight.
  struct Sending {
    std::span<const std::uint8_t> wav;
    std::stop_token cancel;
  };
  std::expected<Sending, CommandFailure> begin_sending(std::uint64_t id, std::string_view account);
  // Asks the send under way of the meeting to stop (nothing when none is). Fails with
  // kUnsentNotFound (also for another account's meeting).
  std::expected<void, CommandFailure> cancel_sending(std::uint64_t id, std::string_view account);
  // Ends that send: no failure frees the meeting; a failure keeps it with the new text, and with
  // when to try again by itself (each network failure in a row doubles the wait). Answers whether
  // the meeting was sent.
  bool end_sending(std::uint64_t id, std::optional<std::string> failure,
                   ResendWhen resend = ResendWhen::kNever, Clock::time_point now = Clock::now());
  // How far the send under way of the meeting has gone; on the sending thread, often.
  void report_progress(std::uint64_t id, std::uint64_t sent, std::uint64_t total);

  // Automatic sends. The meetings of `account` (and of nobody) that wait for the network and
  // whose time has come at `now`, oldest first; none while one is being sent.
  std::vector<std::uint64_t> due(std::string_view account, Clock::time_point now) const;
  // When the next of them comes due (nothing waits: none).
  std::optional<Clock::time_point> next_due(std::string_view account) const;
  // The network changed and is there: every meeting waiting for it is due at `now`.
  void network_back(Clock::time_point now);
  // `account` logged in: its meetings whose session had expired wait for the network now, due
  // at once. (Those waiting for the network keep their own time.)
  void logged_in(std::string_view account, Clock::time_point now);
  // Called, with no lock held, after anything that can change what is due when: a meeting kept,
  // a send ended, a login, the network back. Set once, before any other call.
  void set_on_change(std::function<void()> on_change);

  // Frees the meeting. Fails with kUnsentNotFound (also for another account's meeting), or
  // kSendingAlready while it is being sent (its bytes are on their way out).
  std::expected<void, CommandFailure> discard(std::uint64_t id, std::string_view account);

 private:
  struct Meeting {
    std::uint64_t id;
    Wav wav;
    std::string error;
    std::string account;  // empty: recorded with nobody logged in
    bool sending = false;
    std::stop_source cancel;  // of the send under way
    ResendWhen resend = ResendWhen::kNever;
    int failures = 0;         // network failures in a row
    Clock::time_point due{};  // the next automatic try, while resend is kNetwork
    UploadFigures progress;

    bool visible_to(std::string_view other) const { return account.empty() || account == other; }
  };
  struct Held {
    std::list<Meeting> meetings;  // oldest first
    std::uint64_t last_id = 0;
    std::uint64_t jitter_state = 0x9E3779B97F4A7C15ull;
  };

  // Sets when the meeting is next tried by itself, after a failure of kind `resend` at `now`.
  static void schedule(Held& held, Meeting& m, ResendWhen resend, Clock::time_point now);

  // Takes the meeting's file out so the caller frees it with no lock held.
  static Wav take_out(Held& held, std::list<Meeting>::iterator it);

  void changed() const;

  mutable Guarded<Held> held_;
  std::function<void()> on_change_;
};

}  // namespace talko
