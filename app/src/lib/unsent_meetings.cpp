#include "lib/unsent_meetings.hpp"

#include <algorithm>
#include <utility>

namespace talko {
namespace {

template <class List>
auto find_meeting(List& meetings, std::uint64_t id) {
  return std::ranges::find_if(meetings, [id](const auto& m) { return m.id == id; });
}

// Another account's meeting is answered as one that does not exist: its id tells nothing.
template <class List>
auto find_visible(List& meetings, std::uint64_t id, std::string_view account) {
  const auto it = find_meeting(meetings, id);
  return it != meetings.end() && it->visible_to(account) ? it : meetings.end();
}

}  // namespace

std::uint64_t UnsentMeetings::keep(Wav wav, std::string error, std::string account) {
  // A crash from here on hands it to the next launch as this account's.
  wav.keep_for(account);
  auto held = held_.lock();
  const std::uint64_t id = ++held->last_id;
  held->meetings.push_back({id, std::move(wav), std::move(error), std::move(account), false, {}});
  return id;
}

std::vector<UnsentSummary> UnsentMeetings::list(std::string_view account) const {
  auto held = held_.lock();
  std::vector<UnsentSummary> out;
  for (const Meeting& m : held->meetings) {
    if (m.visible_to(account)) out.push_back({m.id, m.wav.seconds(), m.error});
  }
  return out;
}

bool UnsentMeetings::empty() const { return held_.lock()->meetings.empty(); }

std::size_t UnsentMeetings::size() const { return held_.lock()->meetings.size(); }

bool UnsentMeetings::holds_for(std::string_view account) const {
  auto held = held_.lock();
  return std::ranges::any_of(
      held->meetings, [account](const Meeting& m) { return !m.account.empty() && m.account == account; });
}

std::expected<UnsentMeetings::Sending, CommandFailure> UnsentMeetings::begin_sending(
    std::uint64_t id, std::string_view account) {
  auto held = held_.lock();
  const auto it = find_visible(held->meetings, id, account);
  if (it == held->meetings.end()) return std::unexpected(CommandFailure::kUnsentNotFound);
  if (it->sending) return std::unexpected(CommandFailure::kSendingAlready);
  it->sending = true;
  it->cancel = std::stop_source();  // a cancelled earlier send does not stop this one
  return Sending{it->wav.bytes(), it->cancel.get_token()};
}

std::expected<void, CommandFailure> UnsentMeetings::cancel_sending(std::uint64_t id,
                                                                   std::string_view account) {
  auto held = held_.lock();
  const auto it = find_visible(held->meetings, id, account);
  if (it == held->meetings.end()) return std::unexpected(CommandFailure::kUnsentNotFound);
  if (it->sending) it->cancel.request_stop();
  return {};
}

Wav UnsentMeetings::take_out(Held& held, std::list<Meeting>::iterator it) {
  Wav wav = std::move(it->wav);
  held.meetings.erase(it);
  return wav;
}

void UnsentMeetings::end_sending(std::uint64_t id, std::optional<std::string> failure) {
  std::optional<Wav> sent;
  {
    auto held = held_.lock();
    const auto it = find_meeting(held->meetings, id);
    // Only a send begun by begin_sending ends here, and the meeting cannot go meanwhile.
    if (it == held->meetings.end() || !it->sending) return;
    it->sending = false;
    if (failure) {
      it->error = std::move(*failure);
    } else {
      sent.emplace(take_out(*held, it));
    }
  }
}

std::expected<void, CommandFailure> UnsentMeetings::discard(std::uint64_t id, std::string_view account) {
  std::optional<Wav> dropped;
  {
    auto held = held_.lock();
    const auto it = find_visible(held->meetings, id, account);
    if (it == held->meetings.end()) return std::unexpected(CommandFailure::kUnsentNotFound);
    if (it->sending) return std::unexpected(CommandFailure::kSendingAlready);
    dropped.emplace(take_out(*held, it));
  }
  return {};
}

}  // namespace talko
