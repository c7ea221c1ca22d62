// How the client's failure texts name the address they failed on: whole when it is the one the
// user knows, cut when a redirect made it long, so a notification or the page's status line
// never fills with what the service chose.
#include "service/client_failure.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talko {
namespace {

TEST(ClientFailure, NamesTheAddressByItsOriginAndAShortPath) {
  const std::string long_path = "/api/" + std::string(60'000, 'a');
  const std::string cyrillic = "/api/" + std::string(58, 'x') + "встреча";  // the cut lands inside "в"
  const std::string long_host = "https://" + std::string(150, 'h') + ".ru/api/meetings";
  const std::pair<std::string, std::string> cases[] = {
      {"https://localhost:8443/api/meetings", "https://localhost:8443/api/meetings"},
      {"https://talko.ru/api/auth/login", "https://talko.ru/api/auth/login"},
      {"https://talko.ru", "https://talko.ru"},
      {"https://localhost:8443" + long_path, "https://localhost:8443/api/" + std::string(59, 'a') + "…"},
      {"https://talko.ru/?" + std::string(100, 'q'), "https://talko.ru/?" + std::string(62, 'q') + "…"},
      {"https://talko.ru" + cyrillic, "https://talko.ru/api/" + std::string(58, 'x') + "…"},
      {long_host, "https://" + std::string(92, 'h') + "…/api/meetings"},
      {"", ""},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(url_in_failure(url), shown) << url.substr(0, 80);
  EXPECT_EQ(send_error("https://localhost:8443" + long_path),
            "error sending request for url (https://localhost:8443/api/" + std::string(59, 'a') + "…)");
}

}  // namespace
}  // namespace talko
