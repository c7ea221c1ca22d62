#include "lib/commands.hpp"
#include "service/login_request.hpp"

namespace talko {

CommandResult login(CommandContext& ctx, const std::string& email, const std::string& password) {
  // The network wait happens with no lock held, so is_logged_in, logout and stop_record never
  // wait for a login in flight.
  auto token = request_login(ctx.http, ctx.api_base, email, password);
  if (!token) return std::unexpected(std::move(token.error()));
  // Replaced whole; every failure above leaves the session that was held. The old token is
  // freed after the lock is released.
  {
    auto held = ctx.state.token.lock();
    held->swap(*token);
  }
  return nullptr;
}

}  // namespace talko
