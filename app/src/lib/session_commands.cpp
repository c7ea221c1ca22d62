#include "lib/commands.hpp"

namespace talko {

CommandResult logout(AppState& state) {
  state.token.lock()->clear();
  return nullptr;
}

CommandResult is_logged_in(AppState& state) {
  // Only whether a token is held: its validity is the service's business at the next upload.
  return !state.token.lock()->empty();
}

}  // namespace talko
