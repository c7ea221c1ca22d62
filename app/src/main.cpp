#include <span>

#include "keeper/keeper_link.hpp"
#include "platform/linux/curl/curl_transport.hpp"
#include "platform/linux/shell/gtk_run.hpp"
#include "platform/linux/shell/launch_options.hpp"

int main(int argc, char** argv) {
  // The keeper is forked before anything else exists, so it holds nothing of the app's. Then the
  // meetings a crashed launch left are taken over, and the process is made non-dumpable (no
  // core file, no debugger of the same user): its memory holds meetings and the session token.
  talko::keeper::start();
  talko::keeper::take_over_crashed_launch();
  // Before GTK starts its threads and before any TLS library (ours, or the web view's) can read a
  // key log setting from the environment.
  talko::init_curl_for_process();
  // --help and --version answer without a display, so packaging and scripts can check the
  // installed build anywhere.
  const auto launch = talko::read_launch_options(std::span<char* const>(argv + 1, argc > 0 ? argc - 1 : 0));
  if (!launch) return launch.error();
  talko::run({}, *launch);
}
