#include <sys/prctl.h>

#include <cstdio>
#include <string_view>

#include "lib/build_config.hpp"
#include "platform/linux/curl_transport.hpp"
#include "platform/linux/gtk_run.hpp"

int main(int argc, char** argv) {
  // No core file and no debugger of the same user may read this process: its memory holds
  // meetings' audio and the session token.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Before GTK starts its threads and before any TLS library (ours, or the web view's) can read a
  // key log setting from the environment.
  talko::init_curl_for_process();
  // Only --version is understood, so packaging and scripts can check the installed build
  // without a display; the application itself takes no options.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("talko-desktop %.*s\n", static_cast<int>(talko::config::VERSION.size()),
                talko::config::VERSION.data());
    return 0;
  }
  if (argc > 1) {
    std::fprintf(stderr, "talko-desktop: unknown option '%s' (only --version is understood)\n", argv[1]);
    return 2;
  }
  talko::run();
}
