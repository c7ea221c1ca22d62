/*
 * Splits a command line in one pass: service options fill the result, and other arguments stay in
 * order for the sub-command to parse.
 */
#include "cli/cli_options.hpp"

#include <fstream>
#include <sstream>

#include "lib/build_config.hpp"

namespace talko::cli {

std::expected<ServiceOptions, std::string> take_service_options(std::vector<std::string>& args) {
  ServiceOptions out{std::string(config::API_BASE), {}};
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--api-base" || a == "--ca-file") {
      if (i + 1 >= args.size()) return std::unexpected("option " + a + " needs a value");
      // The next argument is taken even if it looks like a flag: "--api-base --ca-file x" makes
      // "--ca-file" the URL and leaves x over.
      const std::string& value = args[++i];
      if (a == "--api-base") {
        out.api_base = value;
      } else {
        std::ifstream in(value, std::ios::binary);
        if (!in) return std::unexpected("cannot read CA file " + value);
        std::ostringstream pem;
        pem << in.rdbuf();
        out.extra_ca_pem = pem.str();
      }
    } else {
      rest.push_back(a);
    }
  }
  // Assigned only on success, so an error leaves the caller's args unchanged.
  args = std::move(rest);
  return out;
}

}  // namespace talko::cli
