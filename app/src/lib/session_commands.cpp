#include "lib/commands.hpp"
#include "lib/user_texts.hpp"
#include "service/login_request.hpp"

namespace talko {

CommandResult login(AppState& state, HttpTransport& http, std::string_view api_base, const std::string& email,
                    const std::string& password) {
  // The network wait happens with no lock held, so is_logged_in, logout and stop_record never
  // wait for a login in flight.
  auto token = request_login(http, api_base, email, password);
  if (!token) return std::unexpected(user_text(token.error()));
  // Replaced whole; every failure above leaves the session that was held. The old token is
  // freed after the lock is released.
  {
    auto held = state.token.lock();
    held->swap(*token);
  }
  return nullptr;
}

CommandResult logout(AppState& state) {
  state.token.lock()->clear();
  return nullptr;
}

CommandResult is_logged_in(AppState& state) {
  // Only whether a token is held: its validity is the service's business at the next upload.
  return !state.token.lock()->empty();
}

}  // namespace talko
