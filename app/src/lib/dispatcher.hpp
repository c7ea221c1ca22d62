#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "lib/command_context.hpp"
#include "lib/command_result.hpp"

namespace talko {

// Routes a named command with its JSON arguments to its row of the command table. The name is
// compared byte for byte; the arguments are checked against the row before any body runs; keys
// the row does not name are ignored.
//
// dispatch() is called on the front end's threads (the GTK main loop; the command line's reader,
// and its meeting watch for a stop) and never waits on the sound server or the network: each
// row's first half answers at once there, and the rest runs where the row says (see
// command_table.hpp), so hung logins can never hold up a meeting. Calls from several threads at
// once are fine: the dispatcher keeps nothing of its own between calls, the bodies lock what they
// share, and the executors take tasks from any thread. A command whose worker cannot be had fails
// with a text.
class Dispatcher {
 public:
  explicit Dispatcher(CommandContext ctx) : ctx_(std::move(ctx)) {}

  void dispatch(std::string_view command, const nlohmann::json& args, Reply reply);

 private:
  CommandContext ctx_;
};

}  // namespace talko
