#include "lib/commands.hpp"
#include "lib/user_texts.hpp"
#include "service/login_request.hpp"

namespace talko {

CommandResult login(AppState& state, HttpTransport& http, std::string_view api_base, const std::string& email,
                    const std::string& password) {
  // The network wait happens with no lock held, so is_logged_in, logout and stop_record never
  // wait for a login in flight.
  auto answer = request_login(http, api_base, email, password, state.logins.token());
  if (!answer) return std::unexpected(user_text(answer.error()));
  // Into its own locked pages at once; the ordinary string it came in is wiped.
  SecretText token(*answer);
  zero_string(*answer);
  // Replaced whole, with whose it is; every failure above leaves the session that was held. The
  // old token is wiped and freed after the lock is released.
  std::string account = account_of(email);
  const std::string logged_in_as = account;
  {
    auto held = state.token.lock();
    held->swap(token);
    state.account.lock()->swap(account);
  }
  state.login_notice.lock()->clear();
  // Meetings of this account whose session had expired go now.
  state.unsent.logged_in(logged_in_as, UnsentMeetings::Clock::now());
  return nullptr;
}

CommandResult cancel_login(AppState& state) {
  state.logins.cancel();
  return nullptr;
}

CommandResult session_notice(AppState& state) {
  const std::string notice = *state.login_notice.lock();
  if (notice.empty()) return nullptr;
  return notice;
}

void end_refused_session(AppState& state, std::string_view refused) {
  SecretText dropped;  // wiped and freed after the locks are released
  std::string account;
  {
    auto held = state.token.lock();
    // A newer login's session is not this one.
    if (!(*held == refused)) return;
    held->swap(dropped);
    state.account.lock()->swap(account);
  }
  *state.login_notice.lock() = user_text(SessionNotice::kExpiredMeetingKept);
}

CommandResult logout(AppState& state) {
  // Unsent meetings stay with their account, hidden until it logs in again. The token's pages
  // are wiped before they are given back.
  {
    auto held = state.token.lock();
    held->clear();
    state.account.lock()->clear();
  }
  state.login_notice.lock()->clear();
  return nullptr;
}

std::string account_of(std::string_view email) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  const auto first = email.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  email = email.substr(first, email.find_last_not_of(kBlanks) - first + 1);
  std::string account(email);
  for (char& c : account) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return account;
}

Session current_session(AppState& state) {
  auto token = state.token.lock();
  return {*token, *state.account.lock()};
}

CommandResult is_logged_in(AppState& state) {
  // Only whether a token is held: its validity is the service's business at the next upload.
  return !state.token.lock()->empty();
}

}  // namespace talko
