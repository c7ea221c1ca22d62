// open_url: only web, mail and phone addresses reach the desktop's opener.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fakes/commands_fixture.hpp"

namespace talko {
namespace {

// Sends a table of addresses through the command and judges each by what the fake opener recorded,
// because a refused address gets the same null success as an opened one.
class OpenUrlCommandTest : public testing::CommandsTest {};

TEST_F(OpenUrlCommandTest, OpenUrlPassesOnlyWebMailAndPhoneAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"https://talko.ru/app", true},
      {"http://example.org/", true},
      {"HTTPS://EXAMPLE.ORG", true},
      {"mailto:team@talko.ru", true},
      {"tel:+79990000000", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},
      {"https://", false},
      {"", false},
      {"smb://host/share", false},
      {" https://talko.ru", false},
  };
  for (const auto& [url, opened] : cases) {
    // The opener's list outlives each case, so without this the second accepted address would
    // count 2, not 1.
    urls.opened.clear();
    EXPECT_EQ(call("open_url", {{"url", url}}), CommandResult(nullptr)) << url;
    EXPECT_EQ(urls.opened.size(), opened ? 1u : 0u) << url;
  }
}

}  // namespace
}  // namespace talko
