#include "lib/unsent_meetings.hpp"

#include <algorithm>
#include <utility>

namespace talko {
namespace {

template <class List>
auto find_meeting(List& meetings, std::uint64_t id) {
  return std::ranges::find_if(meetings, [id](const auto& m) { return m.id == id; });
}

}  // namespace

std::uint64_t UnsentMeetings::keep(Wav wav, std::string error) {
  auto held = held_.lock();
  const std::uint64_t id = ++held->last_id;
  held->meetings.push_back({id, std::move(wav), std::move(error), false, {}});
  return id;
}

std::vector<UnsentSummary> UnsentMeetings::list() const {
  auto held = held_.lock();
  std::vector<UnsentSummary> out;
  out.reserve(held->meetings.size());
  for (const Meeting& m : held->meetings) out.push_back({m.id, m.wav.seconds(), m.error});
  return out;
}

bool UnsentMeetings::empty() const { return held_.lock()->meetings.empty(); }

std::expected<UnsentMeetings::Sending, std::string> UnsentMeetings::begin_sending(std::uint64_t id) {
  auto held = held_.lock();
  const auto it = find_meeting(held->meetings, id);
  if (it == held->meetings.end()) return std::unexpected(std::string(kUnsentNotFoundText));
  if (it->sending) return std::unexpected(std::string(kSendingAlreadyText));
  it->sending = true;
  it->cancel = std::stop_source();  // a cancelled earlier send does not stop this one
  return Sending{it->wav.bytes(), it->cancel.get_token()};
}

std::expected<void, std::string> UnsentMeetings::cancel_sending(std::uint64_t id) {
  auto held = held_.lock();
  const auto it = find_meeting(held->meetings, id);
  if (it == held->meetings.end()) return std::unexpected(std::string(kUnsentNotFoundText));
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

std::expected<void, std::string> UnsentMeetings::discard(std::uint64_t id) {
  std::optional<Wav> dropped;
  {
    auto held = held_.lock();
    const auto it = find_meeting(held->meetings, id);
    if (it == held->meetings.end()) return std::unexpected(std::string(kUnsentNotFoundText));
    if (it->sending) return std::unexpected(std::string(kSendingAlreadyText));
    dropped.emplace(take_out(*held, it));
  }
  return {};
}

}  // namespace talko
