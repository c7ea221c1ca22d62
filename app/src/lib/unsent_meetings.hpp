#pragma once

#include <cstdint>
#include <expected>
#include <list>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/guarded.hpp"
#include "lib/user_texts.hpp"
#include "recording/wav.hpp"

namespace talko {

// What the page is told of one unsent meeting.
struct UnsentSummary {
  std::uint64_t id = 0;
  double seconds = 0;
  std::string error;  // why its last upload failed, as the user was told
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
  // Keeps `account`'s meeting whose upload failed with `error`; answers its id.
  std::uint64_t keep(Wav wav, std::string error, std::string account);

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
  // Ends that send: no failure frees the meeting; a failure keeps it with the new text.
  void end_sending(std::uint64_t id, std::optional<std::string> failure);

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

    bool visible_to(std::string_view other) const { return account.empty() || account == other; }
  };
  struct Held {
    std::list<Meeting> meetings;  // oldest first
    std::uint64_t last_id = 0;
  };

  // Takes the meeting's file out so the caller frees it with no lock held.
  static Wav take_out(Held& held, std::list<Meeting>::iterator it);

  mutable Guarded<Held> held_;
};

}  // namespace talko
