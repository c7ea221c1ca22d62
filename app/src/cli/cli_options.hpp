#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace talko::cli {

// Options shared by the commands that talk to the service.
struct ServiceOptions {
  std::string api_base;  // the build's API_BASE unless --api-base is given
  std::string extra_ca_pem;  // contents of --ca-file, if given
};

// Takes --api-base URL and --ca-file PEM out of args (in place), leaving the rest. Fails with a
// text for the user when a value is missing or the CA file cannot be read.
std::expected<ServiceOptions, std::string> take_service_options(std::vector<std::string>& args);

// Exit status for a command line the program does not understand.
inline constexpr int kUsageError = 2;

}  // namespace talko::cli
