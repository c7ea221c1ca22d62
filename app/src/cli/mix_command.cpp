#include <cstdio>

#include "cli/commands.hpp"

namespace talko::cli {

// Arrives with the mixdown.
int run_mix(std::vector<std::string>) {
  std::fputs("talko mix: not available in this build\n", stderr);
  return 1;
}

}  // namespace talko::cli
