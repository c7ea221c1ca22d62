#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/command_context.hpp"
#include "lib/command_result.hpp"

namespace talko {

// Routes a named command with its JSON arguments to its body. The name is compared byte for
// byte; arguments are checked before any body runs. Keys it does not know are ignored.
//
// dispatch() is called on the front end's thread (the GTK main loop, or the command line's
// reader). logout, is_logged_in, is_recording, start_record and open_url reply before dispatch
// returns; login and stop_record are posted to the executor and reply from a worker thread.
class Dispatcher {
 public:
  explicit Dispatcher(CommandContext ctx) : ctx_(std::move(ctx)) {}

  void dispatch(std::string_view command, const nlohmann::json& args, Reply reply);

 private:
  CommandContext ctx_;
};

}  // namespace talko
