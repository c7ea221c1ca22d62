#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "lib/command_context.hpp"
#include "lib/command_result.hpp"

namespace talko {

// Routes a named command with its JSON arguments to its body. The name is compared byte for
// byte; arguments are checked before any body runs. Keys it does not know are ignored.
//
// dispatch() is called on the front end's thread (the GTK main loop, or the command line's
// reader) and never waits on the sound server or the network. logout, is_logged_in,
// is_recording, recording_status, open_url, unsent_meetings, discard_unsent and upload_progress
// reply before it returns. login replies from the network pool; start_record (once it has claimed
// the slot), stop_record (once it has ended the capture) and send_unsent (once it has claimed the meeting)
// reply from a thread of their own, so hung logins can never hold up a meeting.
class Dispatcher {
 public:
  explicit Dispatcher(CommandContext ctx) : ctx_(std::move(ctx)) {}

  void dispatch(std::string_view command, const nlohmann::json& args, Reply reply);

 private:
  CommandContext ctx_;
};

}  // namespace talko
