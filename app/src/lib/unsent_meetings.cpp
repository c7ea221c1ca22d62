/*
 * Keeps meetings whose send failed in one list behind the lock of held_, and decides when each may
 * be tried again. keep() adds a meeting and schedules it; begin_sending() marks it as being sent
 * and gives out its bytes, and end_sending() removes it or schedules the next try. While the mark
 * is set, due() and next_due() pass the meeting over and discard() refuses it, so its bytes stay
 * available to the send. keep(), end_sending(), network_back() and logged_in() call changed()
 * after releasing the lock.
 */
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

// Called with the lock held, since it advances the shared jitter state. The failure count covers
// network failures in a row: another kind of failure sets it to 0, so a later network failure
// starts again from the shortest wait.
void UnsentMeetings::schedule(Held& held, Meeting& m, ResendWhen resend, Clock::time_point now) {
  m.resend = resend;
  if (resend != ResendWhen::kNetwork) {
    m.failures = 0;
    return;
  }
  ++m.failures;
  // xorshift64: the jitter needs no more than to differ between meetings and tries.
  std::uint64_t& x = held.jitter_state;
  // The state must not be 0: these shifts would keep it 0, and every try would get the same
  // jitter.
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  // The top 53 bits over 2^53 fit a double exactly and give a value from 0 to just below 1.
  const double jitter = static_cast<double>(x >> 11) / static_cast<double>(std::uint64_t{1} << 53);
  m.due = now + ResendBackoff::after(m.failures, jitter);
}

std::uint64_t UnsentMeetings::keep(Wav wav, std::string error, std::string account, ResendWhen resend,
                                   Clock::time_point now) {
  // A crash from here on hands it to the next launch as this account's.
  wav.keep_for(account);
  std::uint64_t id = 0;
  {
    auto held = held_.lock();
    id = ++held->last_id;
    // Starts with no failures and kNever; schedule() then counts the failure that brought it here
    // and sets the real values.
    Meeting& m = held->meetings.emplace_back(Meeting{
        id, std::move(wav), std::move(error), std::move(account), false, {}, ResendWhen::kNever, 0, {}, {}});
    schedule(*held, m, resend, now);
  }
  // Outside the lock, so the callback may call back into this object without waiting on itself.
  changed();
  return id;
}

// on_change_ is not guarded by the lock of held_: set it before other threads can reach changed().
void UnsentMeetings::set_on_change(std::function<void()> on_change) { on_change_ = std::move(on_change); }

void UnsentMeetings::changed() const {
  if (on_change_) on_change_();
}

std::vector<UnsentSummary> UnsentMeetings::list(std::string_view account) const {
  auto held = held_.lock();
  std::vector<UnsentSummary> out;
  for (const Meeting& m : held->meetings) {
    if (m.visible_to(account))
      out.push_back({m.id, m.wav.seconds(), m.error, m.resend, m.sending, m.progress});
  }
  return out;
}

bool UnsentMeetings::empty() const { return held_.lock()->meetings.empty(); }

std::size_t UnsentMeetings::size() const { return held_.lock()->meetings.size(); }

bool UnsentMeetings::holds_for(std::string_view account) const {
  auto held = held_.lock();
  // A meeting without an account matches nobody here, not even an empty `account`.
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
  it->progress = {};
  it->cancel = std::stop_source();  // a cancelled earlier send does not stop this one
  return Sending{it->wav.bytes(), it->cancel.get_token()};
}

std::expected<void, CommandFailure> UnsentMeetings::cancel_sending(std::uint64_t id,
                                                                   std::string_view account) {
  auto held = held_.lock();
  const auto it = find_visible(held->meetings, id, account);
  if (it == held->meetings.end()) return std::unexpected(CommandFailure::kUnsentNotFound);
  // The mark stays until the sender calls end_sending(). A meeting that is not being sent is left
  // alone, and the call still succeeds.
  if (it->sending) it->cancel.request_stop();
  return {};
}

// Hands the audio to the caller instead of destroying it here, so that both callers can let it go
// after the lock is released.
Wav UnsentMeetings::take_out(Held& held, std::list<Meeting>::iterator it) {
  Wav wav = std::move(it->wav);
  held.meetings.erase(it);
  return wav;
}

bool UnsentMeetings::end_sending(std::uint64_t id, std::optional<std::string> failure, ResendWhen resend,
                                 Clock::time_point now) {
  std::optional<Wav> sent;
  {
    auto held = held_.lock();
    // Looked up by id alone: the send may end after its account has logged out, and must still be
    // recorded.
    const auto it = find_meeting(held->meetings, id);
    // Only a send begun by begin_sending ends here, and the meeting cannot go meanwhile.
    if (it == held->meetings.end() || !it->sending) return false;
    it->sending = false;
    if (failure) {
      it->error = std::move(*failure);
      schedule(*held, *it, resend, now);
    } else {
      sent.emplace(take_out(*held, it));
    }
  }
  changed();
  // True only when the meeting was sent and removed; a recorded failure gives false, as does an
  // unknown id.
  return sent.has_value();
}

void UnsentMeetings::report_progress(std::uint64_t id, std::uint64_t sent, std::uint64_t total) {
  auto held = held_.lock();
  const auto it = find_meeting(held->meetings, id);
  // A report that comes after the send has ended is ignored, and sent is capped at total.
  if (it != held->meetings.end() && it->sending) it->progress = {std::min(sent, total), total, std::nullopt};
}

std::vector<std::uint64_t> UnsentMeetings::due(std::string_view account, Clock::time_point now) const {
  auto held = held_.lock();
  std::vector<std::uint64_t> out;
  for (const Meeting& m : held->meetings) {
    if (m.visible_to(account) && !m.sending && m.resend == ResendWhen::kNetwork && m.due <= now)
      out.push_back(m.id);
  }
  return out;
}

// The earliest due time among the meetings due() would consider, possibly already past; none when
// no meeting waits for the network.
std::optional<UnsentMeetings::Clock::time_point> UnsentMeetings::next_due(std::string_view account) const {
  auto held = held_.lock();
  std::optional<Clock::time_point> next;
  for (const Meeting& m : held->meetings) {
    if (m.visible_to(account) && !m.sending && m.resend == ResendWhen::kNetwork && (!next || m.due < *next))
      next = m.due;
  }
  return next;
}

void UnsentMeetings::network_back(Clock::time_point now) {
  {
    auto held = held_.lock();
    for (Meeting& m : held->meetings) {
      // Only ever brings a try forward: one due in 8 minutes becomes due now, one already overdue
      // keeps its time. The failure count stays, so another failure waits by the longer backoff.
      if (m.resend == ResendWhen::kNetwork) m.due = std::min(m.due, now);
    }
  }
  changed();
}

void UnsentMeetings::logged_in(std::string_view account, Clock::time_point now) {
  {
    auto held = held_.lock();
    for (Meeting& m : held->meetings) {
      if (m.resend != ResendWhen::kNextLogin || m.account.empty() || m.account != account) continue;
      // Joins the meetings waiting for the network, due at once. schedule() left its failure count
      // at 0, so a network failure now waits about 30 s.
      m.resend = ResendWhen::kNetwork;
      m.due = now;
    }
  }
  changed();
}

std::expected<void, CommandFailure> UnsentMeetings::discard(std::uint64_t id, std::string_view account) {
  // Declared outside the locked block so the audio is destroyed after the lock is released.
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
