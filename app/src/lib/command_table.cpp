/*
 * Maps each command name to the arguments it takes, where its work runs, and a function that
 * begins it. Beginning a command either refuses with a text or yields a move-only closure, which
 * owns its arguments, claim or recording and refers to the shared context. Commands that contend
 * for the recording slot or an unsent meeting claim it while beginning, so a conflict is answered
 * before any work is handed to another thread. The table also describes itself: one of its
 * commands lists its rows as JSON.
 */
#include "lib/command_table.hpp"

#include <algorithm>

#include "lib/commands.hpp"

namespace talko {
namespace {

using Begun = std::expected<CommandWork, std::string>;

// A body that answers at once and needs nothing but the state.
template <CommandResult (*Body)(AppState&)>
Begun state_only(CommandContext& ctx, CommandArgs&) {
  // Body is a template argument, not a captured value, so each instance is a plain function that
  // fits the row's function pointer. The reference to ctx may outlive this call because the
  // context outlives every task.
  return [&ctx] { return Body(ctx.state); };
}

// Declared ahead because the table's last row names it, while its body walks the finished table.
CommandResult list_commands(AppState&);

// Argument keys and types are checked by the dispatcher before `begin` runs; `begin` runs on the
// caller's thread, and what it answers runs where `runs` says.
constexpr CommandRow kCommands[] = {
    {"login",
     {{{"email"}, {"password"}}},
     Runs::kNetwork,
     [](CommandContext& ctx, CommandArgs& args) -> Begun {
       // The strings are moved out of args, which keeps only moved-from values: the work runs
       // later on the network pool and must not refer back to args.
       return [&ctx, email = std::move(args.text("email")), password = std::move(args.text("password"))] {
         return login(ctx.state, ctx.http, ctx.api_base, email, password);
       };
     },
     "log in; the session token is kept in memory"},
    {"cancel_login", {}, Runs::kAtOnce, state_only<cancel_login>, "give up the logins under way"},
    {"session_notice",
     {},
     Runs::kAtOnce,
     state_only<session_notice>,
     "why the session ended without a logout (for the login screen), or null"},
    {"logout", {}, Runs::kAtOnce, state_only<logout>, "forget the session token"},
    {"is_logged_in", {}, Runs::kAtOnce, state_only<is_logged_in>, "whether a session token is held"},
    {"is_recording", {}, Runs::kAtOnce, state_only<is_recording>, "whether a recording runs"},
    {"pause_record", {}, Runs::kAtOnce, state_only<pause_record>, "pause the running recording"},
    {"resume_record", {}, Runs::kAtOnce, state_only<resume_record>, "resume a paused recording"},
    {"keep_recording",
     {},
     Runs::kAtOnce,
     state_only<keep_recording>,
     "answer \"go on\" when asked whether the meeting is over: the quiet counts anew"},
    {"recording_status",
     {},
     Runs::kAtOnce,
     state_only<recording_status>,
     "the running recording's time, sources and echo handling, or null"},
    {"start_record",
     {},
     Runs::kRecordings,
     [](CommandContext& ctx, CommandArgs&) -> Begun {
       // Claimed at once; choosing the microphone may wait on the sound server, so never here.
       auto claim = claim_recording_slot(ctx.state);
       if (!claim) return std::unexpected(std::move(claim.error()));
       // Mutable because the claim is moved on into the start, so this work can run only once. If
       // it is destroyed without running, the claim's destructor frees the slot.
       return [&ctx, claim = std::move(*claim)]() mutable {
         return start_claimed_recording(ctx.state, ctx.audio, std::move(claim));
       };
     },
     "start recording the microphone and the system audio"},
    {"stop_record",
     {},
     Runs::kRecordings,
     [](CommandContext& ctx, CommandArgs&) -> Begun {
       // The capture ends here, on the caller's thread; only the mix's tail and the upload wait.
       auto stopped = take_recording(ctx.state);
       if (!stopped) return std::unexpected(std::move(stopped.error()));
       // The closure owns the recording from here. Dropped without running, it destroys the
       // StoppedRecording, which still finishes the meeting and keeps it among the unsent ones.
       return [&ctx, stopped = std::move(*stopped)]() mutable {
         return finish_and_upload(ctx.state, std::move(stopped), ctx.http, ctx.api_base);
       };
     },
     "stop the recording, mix it and send it"},
    {"unsent_meetings",
     {},
     Runs::kAtOnce,
     state_only<unsent_meetings>,
     "the meetings whose upload failed: [{id, seconds, error}]"},
    {"send_unsent",
     {{{"id", ArgType::kMeetingId}}},
     Runs::kRecordings,
     [](CommandContext& ctx, CommandArgs& args) -> Begun {
       // Claiming marks the meeting as being sent before the work is posted, so a second
       // send_unsent for the same id is refused here rather than uploading twice.
       auto claimed = claim_unsent(ctx.state, args.id("id"));
       if (!claimed) return std::unexpected(std::move(claimed.error()));
       return [&ctx, claimed = std::move(*claimed)]() mutable {
         return send_claimed_unsent(ctx.state, std::move(claimed), ctx.http, ctx.api_base);
       };
     },
     "send an unsent meeting again"},
    {"discard_unsent",
     {{{"id", ArgType::kMeetingId}}},
     Runs::kAtOnce,
     [](CommandContext& ctx, CommandArgs& args) -> Begun {
       return [&ctx, id = args.id("id")] { return discard_unsent(ctx.state, id); };
     },
     "drop an unsent meeting"},
    {"cancel_send",
     {{{"id", ArgType::kMeetingId}}},
     Runs::kAtOnce,
     [](CommandContext& ctx, CommandArgs& args) -> Begun {
       // Runs on the caller's thread while the send it stops blocks on a thread of its own; the
       // two meet only through the state.
       return [&ctx, id = args.id("id")] { return cancel_send(ctx.state, id); };
     },
     "stop the send under way of an unsent meeting; it stays kept"},
    {"upload_progress",
     {},
     Runs::kAtOnce,
     state_only<upload_progress>,
     "the newest upload's {sent, total} bytes and seconds_left once known, or null"},
    {"cancel_upload",
     {},
     Runs::kAtOnce,
     state_only<cancel_upload>,
     "stop the newest upload; its meeting stays kept, to be sent again"},
    {"open_url",
     {{{"url"}}},
     Runs::kAtOnce,
     [](CommandContext& ctx, CommandArgs& args) -> Begun {
       return [&ctx, url = std::move(args.text("url"))] { return open_url(ctx.urls, url); };
     },
     "open a web, mail or phone address in the desktop's default program"},
    {"commands", {}, Runs::kAtOnce, state_only<list_commands>, "this list: [{name, args}]"},
};

CommandResult list_commands(AppState&) {
  auto list = nlohmann::json::array();
  // For example, login gives {"name": "login", "args": {"email": "string", "password": "string"}},
  // and a command without arguments gets an empty object, not null.
  for (const CommandRow& row : kCommands) {
    auto args = nlohmann::json::object();
    for (const ArgSpec& arg : row.arg_specs())
      args[std::string(arg.key)] = arg.type == ArgType::kString ? "string" : "id";
    list.push_back({{"name", row.name}, {"args", std::move(args)}});
  }
  return list;
}

}  // namespace

// The key must have been added with a string value; another type makes std::get throw. The
// reference points into values_, so a later add may invalidate it. It is not const so that a row
// can move the string out.
std::string& CommandArgs::text(std::string_view key) {
  return std::get<std::string>(
      std::ranges::find(values_, key, &std::pair<std::string_view, Value>::first)->second);
}

std::uint64_t CommandArgs::id(std::string_view key) const {
  return std::get<std::uint64_t>(
      std::ranges::find(values_, key, &std::pair<std::string_view, Value>::first)->second);
}

std::span<const CommandRow> command_table() { return kCommands; }

// The pointer refers to the static table and stays valid for the life of the process. Case counts:
// "login" finds its row, "Login" gives null.
const CommandRow* find_command(std::string_view name) {
  const auto it = std::ranges::find(kCommands, name, &CommandRow::name);
  return it == std::ranges::end(kCommands) ? nullptr : &*it;
}

}  // namespace talko
