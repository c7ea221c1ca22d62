#pragma once

#include <string>
#include <vector>

namespace talko::cli {

// Each runs one sub-command with the arguments that follow its name and returns the exit status.
int run_bridge(std::vector<std::string> args);
int run_record(std::vector<std::string> args);
int run_mix(std::vector<std::string> args);

}  // namespace talko::cli
