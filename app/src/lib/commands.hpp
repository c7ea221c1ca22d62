#pragma once

#include <string>

#include "lib/command_context.hpp"
#include "lib/command_result.hpp"

namespace talko {

// The bodies of the seven commands. The dispatcher has already checked their arguments.

// Main-thread commands: they run to completion and never wait on the network.
CommandResult logout(AppState& state);
CommandResult is_logged_in(AppState& state);
CommandResult is_recording(AppState& state);
CommandResult start_record(AppState& state, AudioBackend& audio);
CommandResult open_url(UrlOpener& urls, const std::string& url);

// Worker-thread commands: they wait on the service.
CommandResult login(CommandContext& ctx, const std::string& email, const std::string& password);
CommandResult stop_record(CommandContext& ctx);

}  // namespace talko
