// talko: the command-line front end of Talko Desktop. It drives the same dispatcher as the
// window, for people and scripts without a desktop session.
#include <sys/prctl.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_options.hpp"
#include "cli/subcommands.hpp"
#include "keeper/keeper_link.hpp"
#include "lib/build_config.hpp"
#include "platform/linux/curl/curl_transport.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: talko <command> [options]\n"
    "\n"
    "commands:\n"
    "  record   log in, record until Enter or Ctrl+C, then mix and upload the meeting\n"
    "           [--email ADDRESS] [--password-stdin] [--api-base URL] [--ca-file PEM]\n"
    "  bridge   answer JSON command requests, one per line on stdin, one answer per line on stdout\n"
    "           [--api-base URL] [--ca-file PEM]\n"
    "  mix      mix raw float32 inputs into a mono 16-bit 48 kHz WAV\n"
    "           --mic FILE --mic-rate HZ --mic-channels N --system FILE --out FILE\n"
    "\n"
    "options:\n"
    "  --help       show this text\n"
    "  --version    show the version\n";

}  // namespace

int main(int argc, char** argv) {
  // The commands that record get a keeper, forked before anything else exists; the bridge, which
  // keeps unsent meetings, also takes over what a crashed launch of this program left.
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "record" || first == "bridge") talko::keeper::start();
  if (first == "bridge") talko::keeper::take_over_crashed_launch();
  // No core file and no debugger of the same user may read this process: its memory holds
  // meetings' audio and the session token.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Before any thread starts, and before the TLS library can read a key log setting.
  talko::init_curl_for_process();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kUsage.data(), stderr);
    return talko::cli::kUsageError;
  }
  const std::string command = args.front();
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage.data(), stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("talko %.*s\n", static_cast<int>(talko::config::VERSION.size()),
                talko::config::VERSION.data());
    return 0;
  }
  if (command == "bridge") return talko::cli::run_bridge(std::move(args));
  if (command == "record") return talko::cli::run_record(std::move(args));
  if (command == "mix") return talko::cli::run_mix(std::move(args));
  std::fprintf(stderr, "talko: unknown command or option '%s'\nTry 'talko --help'.\n", command.c_str());
  return talko::cli::kUsageError;
}
