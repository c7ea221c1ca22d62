#include <sys/prctl.h>

#include <span>

#include "platform/linux/curl/curl_transport.hpp"
#include "platform/linux/shell/gtk_run.hpp"
#include "platform/linux/shell/launch_options.hpp"

int main(int argc, char** argv) {
  // No core file and no debugger of the same user may read this process: its memory holds
  // meetings' audio and the session token.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Before GTK starts its threads and before any TLS library (ours, or the web view's) can read a
  // key log setting from the environment.
  talko::init_curl_for_process();
  // --help and --version answer without a display, so packaging and scripts can check the
  // installed build anywhere.
  const auto launch = talko::read_launch_options(std::span<char* const>(argv + 1, argc > 0 ? argc - 1 : 0));
  if (!launch) return launch.error();
  talko::run({}, *launch);
}
