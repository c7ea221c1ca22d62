#include "platform/linux/shell/launch_options.hpp"

#include <cstdio>
#include <string_view>

#include "lib/build_config.hpp"

namespace talko {
namespace {

constexpr std::string_view kHelp =
    "Usage: talko-desktop [OPTION]\n"
    "Records meetings and sends them to Talko. Only one Talko runs at a time: launching it\n"
    "again shows the running window.\n"
    "\n"
    "  --toggle-recording  start a recording, or stop the running one and send it, as the\n"
    "                      window's buttons do (starts Talko first when it is not running;\n"
    "                      when nobody is logged in, shows the login screen); for a keyboard\n"
    "                      shortcut\n"
    "  --help              show this text\n"
    "  --version           show the version\n";

}  // namespace

std::expected<LaunchRequest, int> read_launch_options(std::span<char* const> args) {
  LaunchRequest request;
  for (const char* raw : args) {
    const std::string_view arg(raw);
    if (arg == "--help" || arg == "-h") {
      std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
      return std::unexpected(0);
    }
    if (arg == "--version") {
      std::printf("talko-desktop %.*s\n", static_cast<int>(config::VERSION.size()), config::VERSION.data());
      return std::unexpected(0);
    }
    if (arg == "--toggle-recording") {
      request.toggle_recording = true;
      continue;
    }
    std::fprintf(stderr, "talko-desktop: unknown option '%s'\nTry 'talko-desktop --help'.\n", raw);
    return std::unexpected(kUsageError);
  }
  return request;
}

}  // namespace talko
