#pragma once

#include <cstdint>
#include <expected>
#include <list>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "lib/guarded.hpp"
#include "recording/wav.hpp"

namespace talko {

// What the page is told of one unsent meeting.
struct UnsentSummary {
  std::uint64_t id = 0;
  double seconds = 0;
  std::string error;  // why its last upload failed, as the user was told
};

inline constexpr std::string_view kUnsentNotFoundText = "Неотправленная встреча не найдена";
inline constexpr std::string_view kSendingAlreadyText = "Отправка уже идёт";

// Finished meetings whose upload failed, held in memory until they are sent or discarded, so a
// lost session or a dead network never costs the meeting. Nothing of them is ever written to a
// file. Each keeps its WAV file as the recording finished it: held, lent for sending, freed, but
// never copied.
//
// Ids count up from 1 and are never reused, so an id the page read earlier can only name that
// meeting or none. Thread-safe; the lock is a leaf and is never held while memory is unmapped.
class UnsentMeetings {
 public:
  // Keeps a meeting whose upload failed with `error`; answers its id.
  std::uint64_t keep(Wav wav, std::string error);

  // Oldest first.
  std::vector<UnsentSummary> list() const;
  bool empty() const;

  // Marks the meeting as being sent and lends its file, which stays valid and unchanged until
  // end_sending(id, …), with the token cancel_sending(id) stops. Fails with kUnsentNotFoundText,
  // or kSendingAlreadyText while a send of it is in flight.
  struct Sending {
    std::span<const std::uint8_t> wav;
    std::stop_token cancel;
  };
  std::expected<Sending, std::string> begin_sending(std::uint64_t id);
  // Asks the send under way of the meeting to stop (nothing when none is). Fails with
  // kUnsentNotFoundText.
  std::expected<void, std::string> cancel_sending(std::uint64_t id);
  // Ends that send: no failure frees the meeting; a failure keeps it with the new text.
  void end_sending(std::uint64_t id, std::optional<std::string> failure);

  // Frees the meeting. Fails with kUnsentNotFoundText, or kSendingAlreadyText while it is being
  // sent (its bytes are on their way out).
  std::expected<void, std::string> discard(std::uint64_t id);

 private:
  struct Meeting {
    std::uint64_t id;
    Wav wav;
    std::string error;
    bool sending = false;
    std::stop_source cancel;  // of the send under way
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
