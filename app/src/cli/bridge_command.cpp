// talko bridge: one JSON request per line on stdin, one JSON answer per line on stdout.
// Asynchronous commands answer when they finish, so answers may come out of order; the id
// matches them up. At the end of input the bridge waits for the answers still owed.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "cli/cli_options.hpp"
#include "cli/command_line_watch.hpp"
#include "cli/subcommands.hpp"
#include "keeper/keeper_link.hpp"
#include "lib/app_state.hpp"
#include "lib/bridge_protocol.hpp"
#include "lib/command_table.hpp"
#include "lib/crash_recovery.hpp"
#include "lib/dispatcher.hpp"
#include "lib/network_monitor.hpp"
#include "lib/thread_per_task_executor.hpp"
#include "lib/thread_pool_executor.hpp"
#include "lib/unsent_resender.hpp"
#include "platform/linux/curl/curl_transport.hpp"
#include "platform/linux/pulse/app_audio_backend.hpp"
#include "platform/linux/session/gio_url_opener.hpp"
#include "platform/linux/session/logind_sleep_inhibitor.hpp"

namespace talko::cli {
namespace {

// Answers may come from worker threads; each is written whole, under one lock.
class AnswerWriter {
 public:
  void write(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  void begin() {
    std::lock_guard lock(count_mutex_);
    ++owed_;
  }
  void end() {
    std::lock_guard lock(count_mutex_);
    if (--owed_ == 0) done_.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(count_mutex_);
    done_.wait(lock, [this] { return owed_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::mutex count_mutex_;
  std::condition_variable done_;
  int owed_ = 0;
};

// Reads one line of at most `limit` bytes. A longer line is consumed to its end and reported
// as too long, so one huge request cannot exhaust memory. Answers false at end of input.
bool read_line(std::FILE* in, std::string& line, std::size_t limit, bool& too_long) {
  line.clear();
  too_long = false;
  int c;
  bool any = false;
  while ((c = std::fgetc(in)) != EOF) {
    any = true;
    if (c == '\n') return true;
    if (line.size() < limit) {
      line.push_back(static_cast<char>(c));
    } else {
      too_long = true;
    }
  }
  return any;
}

// The commands as the dispatcher knows them: one line each, with their arguments.
void print_bridge_help() {
  std::fputs(
      "usage: talko bridge [--api-base URL] [--ca-file FILE]\n"
      "Reads one JSON request per line on stdin, {\"id\": ..., \"cmd\": NAME, \"args\": {...}}, and\n"
      "writes one JSON answer per line on stdout.\n\nCommands:\n",
      stdout);
  for (const CommandRow& row : command_table()) {
    // Appended piece by piece: GCC 12 at -O3 takes `"literal" + std::string&&` for an
    // overlapping copy (a false -Wrestrict, an error in the release build).
    std::string line = "  ";
    line.append(row.name);
    for (const ArgSpec& arg : row.arg_specs()) {
      line.append(" ").append(arg.key).append(arg.type == ArgType::kString ? ":string" : ":id");
    }
    if (line.size() < 36) line.resize(36, ' ');
    std::printf("%s %.*s\n", line.c_str(), static_cast<int>(row.summary.size()), row.summary.data());
  }
}

}  // namespace

int run_bridge(std::vector<std::string> args) {
  if (std::ranges::find(args, "--help") != args.end() || std::ranges::find(args, "-h") != args.end()) {
    print_bridge_help();
    return 0;
  }
  auto options = take_service_options(args);
  if (!options) {
    std::fprintf(stderr, "talko bridge: %s\n", options.error().c_str());
    return kUsageError;
  }
  if (!args.empty()) {
    std::fprintf(stderr, "talko bridge: unknown option '%s'\nTry 'talko --help'.\n", args.front().c_str());
    return kUsageError;
  }

  AppState state;
  state.limits = build_meeting_limits();
  keep_meetings_saved_from_crash(state);
  // Lives until the process ends (std::_Exit below), as the state does.
  state.activity.set_inhibitor(new LogindSleepInhibitor());
  auto audio = make_app_audio_backend();
  auto http = make_curl_transport({.extra_ca_pem = options->extra_ca_pem});
  GioUrlOpener urls;
  AnswerWriter out;
  {
    ThreadPoolExecutor network;
    ThreadPerTaskExecutor recordings;
    Dispatcher dispatcher({state, *audio, *http, urls, network, recordings, options->api_base});
    // Meetings that wait for the network go again by themselves, on their backoff: a command-line
    // front end has no desktop session whose network monitor it could ask (GIO's would open the
    // system bus beside the sleep inhibitor's). Left running to the end (std::_Exit below), as the
    // state is.
    new UnsentResender(state, *http, options->api_base, *new UnwatchedNetwork());
    // A meeting left quiet or at its longest is stopped and sent as a stop_record request would,
    // and the outcome is told on stderr; the end of input waits for that send too.
    std::optional<CommandLineWatch> watch(std::in_place, state, "bridge", [&out, &dispatcher](Reply done) {
      out.begin();
      dispatcher.dispatch("stop_record", nlohmann::json::object(),
                          [&out, done = std::move(done)](CommandResult r) {
                            done(std::move(r));
                            out.end();
                          });
    });
    std::string line;
    bool too_long = false;
    while (read_line(stdin, line, kMaxBridgeRequestBytes, too_long)) {
      if (too_long) {
        out.write(format_bridge_answer(nullptr, std::unexpected(std::string("request too large"))));
        continue;
      }
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto request = parse_bridge_request(line);
      if (!request) {
        out.write(format_bridge_answer(request.error().id, std::unexpected(request.error().message)));
        continue;
      }
      out.begin();
      dispatcher.dispatch(request->cmd, request->args, [&out, id = request->id](CommandResult result) {
        out.write(format_bridge_answer(id, result));
        out.end();
      });
    }
    // No new stop starts once the input has ended; one under way is waited for with the answers.
    watch.reset();
    out.wait_all();
  }
  // A recording still running at the end of input is dropped, as when the window closes, and
  // the unsent meetings with it: the end of input is the front end's clean quit.
  keeper::say_goodbye();
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace talko::cli
