#include <cstdio>

#include "cli/commands.hpp"

namespace talko::cli {

// Arrives with the service client.
int run_record(std::vector<std::string>) {
  std::fputs("talko record: not available in this build\n", stderr);
  return 1;
}

}  // namespace talko::cli
