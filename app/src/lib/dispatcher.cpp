/*
 * Turns a command name and its JSON arguments into a call on a command body and passes the outcome
 * to the reply callback. Arguments are checked on the caller's thread, and quick commands answer
 * there too. Login is posted to the network executor, while starting, stopping and resending a
 * meeting go to the recordings executor. A stop or resend first takes its meeting out of the
 * shared state, then carries it inside the posted task. Posted tasks capture the dispatcher's own
 * pointer, so it must outlive them.
 */
#include "lib/dispatcher.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "lib/commands.hpp"
#include "lib/executor.hpp"

namespace talko {
namespace {

// The error names the JSON type found, not the value, so a password of the wrong type is not
// echoed back. An email of 5 gives "invalid type: number, expected a string".
std::expected<std::string, std::string> string_arg(const nlohmann::json& args, std::string_view command,
                                                   const char* key) {
  const auto it = args.find(key);
  if (it == args.end()) {
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                           "`: command " + std::string(command) + " missing required key " + key);
  }
  if (!it->is_string()) {
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                           "`: invalid type: " + it->type_name() + ", expected a string");
  }
  return it->get<std::string>();
}

// A meeting id: a JSON integer from 0 up (ids the store hands out fit in 53 bits, so a page
// that reads them as numbers gives them back exactly).
std::expected<std::uint64_t, std::string> id_arg(const nlohmann::json& args, std::string_view command) {
  const auto it = args.find("id");
  const std::string prefix = "invalid args `id` for command `" + std::string(command) + "`: ";
  if (it == args.end())
    return std::unexpected(prefix + "command " + std::string(command) + " missing required key id");
  // Tested before the signed case because is_number_integer() is true for unsigned values as well,
  // and one above the signed 64-bit maximum would not survive the read as int64_t.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    // Reached by integers stored as signed: a 7 built in code from an int passes, while -3 is
    // refused as an invalid value. A 1.0 is a float and falls through to the type error below.
    if (it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::unexpected(prefix + "invalid value: " + it->dump() + ", expected a meeting id");
  }
  return std::unexpected(prefix + "invalid type: " + it->type_name() + ", expected a meeting id");
}

// Runs a body on a worker; whatever it throws becomes an error answer, never a dead process or
// a page that waits forever.
template <class Body>
void post_async(Executor& executor, Reply reply, Body body) {
  executor.post([reply = std::move(reply), body = std::move(body)]() mutable {
    CommandResult result;
    try {
      result = body();
    } catch (const std::exception& e) {
      result = std::unexpected(std::string("Внутренняя ошибка: ") + e.what());
    } catch (...) {
      result = std::unexpected(std::string("Внутренняя ошибка"));
    }
    // Kept outside the try: a reply that throws is then not caught above and called a second time
    // with an error.
    reply(std::move(result));
  });
}

}  // namespace

void Dispatcher::dispatch(std::string_view command, const nlohmann::json& raw_args, Reply reply) {
  static const nlohmann::json kNoArgs = nlohmann::json::object();
  // A request that omits its args arrives as null and counts as an empty object. The static object
  // gives the reference something lasting to bind to, without a copy.
  const nlohmann::json& args = raw_args.is_null() ? kNoArgs : raw_args;
  // Checked before the name is looked at, so an unknown command with an array for args gets this
  // error and not "not found".
  if (!args.is_object()) {
    reply(std::unexpected("invalid args for command `" + std::string(command) + "`: expected a JSON object"));
    return;
  }

  if (command == "login") {
    auto email = string_arg(args, command, "email");
    if (!email) return reply(std::unexpected(email.error()));
    auto password = string_arg(args, command, "password");
    if (!password) return reply(std::unexpected(password.error()));
    // The failed checks above answer through reply and return; from here on the task owns reply,
    // so it must not be used again in this branch.
    post_async(ctx_.network, std::move(reply),
               [this, email = std::move(*email), password = std::move(*password)] {
                 return login(ctx_.state, ctx_.http, ctx_.api_base, email, password);
               });
  } else if (command == "stop_record") {
    // The capture ends here, on the caller's thread; only the mix's tail and the upload wait.
    auto stopped = take_recording(ctx_.state);
    if (!stopped) return reply(std::unexpected(stopped.error()));
    // StoppedRecording can be moved but not copied; the shared_ptr makes the task copyable and
    // lets the recording be moved out of a const lambda. If the task is destroyed unrun, the last
    // pointer destroys the recording, and its destructor keeps the meeting.
    post_async(ctx_.recordings, std::move(reply),
               [this, stopped = std::make_shared<StoppedRecording>(std::move(*stopped))] {
                 return finish_and_upload(ctx_.state, std::move(*stopped), ctx_.http, ctx_.api_base);
               });
  } else if (command == "send_unsent") {
    auto id = id_arg(args, command);
    if (!id) return reply(std::unexpected(id.error()));
    // Claimed before posting, so an unknown id, a send already under way or a missing session is
    // answered at once, without a thread.
    auto claimed = claim_unsent(ctx_.state, *id);
    if (!claimed) return reply(std::unexpected(claimed.error()));
    // A thread of its own, as a stop's upload: never queued behind logins.
    post_async(ctx_.recordings, std::move(reply),
               [this, claimed = std::make_shared<ClaimedUnsent>(std::move(*claimed))] {
                 // Moving the claim out hands over the duty to end the send; a claim whose task
                 // never ran ends it as failed when destroyed.
                 return send_claimed_unsent(ctx_.state, std::move(*claimed), ctx_.http, ctx_.api_base);
               });
  } else if (command == "discard_unsent") {
    auto id = id_arg(args, command);
    if (!id) return reply(std::unexpected(id.error()));
    reply(discard_unsent(ctx_.state, *id));
  } else if (command == "cancel_send") {
    auto id = id_arg(args, command);
    if (!id) return reply(std::unexpected(id.error()));
    // This answers the cancel request alone. The send being stopped still gives its own answer, a
    // failure, through the reply it was posted with.
    reply(cancel_send(ctx_.state, *id));
  } else if (command == "unsent_meetings") {
    reply(unsent_meetings(ctx_.state));
  } else if (command == "upload_progress") {
    reply(upload_progress(ctx_.state));
  } else if (command == "start_record") {
    if (auto claimed = claim_recording_slot(ctx_.state); !claimed) return reply(std::move(claimed));
    // Choosing the microphone may wait on the sound server: never on the window's thread. The
    // call answers once the recording exists.
    post_async(ctx_.recordings, std::move(reply),
               [this] { return start_claimed_recording(ctx_.state, ctx_.audio); });
  } else if (command == "logout") {
    reply(logout(ctx_.state));
  } else if (command == "is_logged_in") {
    reply(is_logged_in(ctx_.state));
  } else if (command == "is_recording") {
    reply(is_recording(ctx_.state));
  } else if (command == "recording_status") {
    reply(recording_status(ctx_.state));
  } else if (command == "open_url") {
    auto url = string_arg(args, command, "url");
    if (!url) return reply(std::unexpected(url.error()));
    reply(open_url(ctx_.urls, *url));
  } else {
    // Names are compared exactly, so "Login" ends here as well.
    reply(std::unexpected("command " + std::string(command) + " not found"));
  }
}

}  // namespace talko
