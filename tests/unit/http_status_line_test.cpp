// Which status lines make an answer: only the ones a server must write, so that a line libcurl
// would read leniently can never report a meeting as sent.
#include "service/http_status_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace talko {
namespace {

TEST(HttpStatusLine, ReadsOnlyWhatAServerMustWrite) {
  const struct {
    std::string line;
    std::optional<int> code;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n", 200},
      {"HTTP/1.0 503 Service Unavailable\r\n", 503},
      {"HTTP/1.1 201 Created", 201},
      {"HTTP/1.1 100 Continue\n", 100},
      {"HTTP/2 401 \r\n", 401},
      {"HTTP/2 204", 204},
      {"HTTP/1.1 201\r\n", 201},                     // no reason phrase
      {"HTTP/1.1 599 \t\xd0\x9e\xd0\xba\r\n", 599},  // tabs and UTF-8 in the phrase
      {"HTTP/1.1 999 Whatever\r\n", 999},
      // Another letter case, another version, a missing version.
      {"http/1.1 500 Internal Server Error\r\n", std::nullopt},
      {"Http/1.1 413 Payload Too Large\r\n", std::nullopt},
      {"HTTP/x 503 Service Unavailable\r\n", std::nullopt},
      {"HTTP/1.x 200 OK\r\n", std::nullopt},
      {"HTTP/3 200 OK\r\n", std::nullopt},
      {"HTTP/1 200 OK\r\n", std::nullopt},
      {"HTTP/ 200 OK\r\n", std::nullopt},
      {"100 Continue\r\n", std::nullopt},
      {"ICY 200 OK\r\n", std::nullopt},
      {" HTTP/1.1 200 OK\r\n", std::nullopt},
      // Not three digits, a code below 100, spacing that is not one space.
      {"HTTP/1.1 20 OK\r\n", std::nullopt},
      {"HTTP/1.1 2000 OK\r\n", std::nullopt},
      {"HTTP/1.1 099 X\r\n", std::nullopt},
      {"HTTP/1.1 -10 X\r\n", std::nullopt},
      {"HTTP/1.1 OK 200\r\n", std::nullopt},
      {"HTTP/1.1  200 OK\r\n", std::nullopt},
      {"HTTP/1.1\t200 OK\r\n", std::nullopt},
      {"HTTP/1.1 201Created\r\n", std::nullopt},
      {"HTTP/1.1 20a OK\r\n", std::nullopt},
      // Control characters in the phrase, a line ending inside it, nothing at all.
      {"HTTP/1.1 200 O\rK\r\n", std::nullopt},
      {std::string("HTTP/1.1 200 O\0K\r\n", 18), std::nullopt},
      {"HTTP/1.1 200 OK\r\n\r\n", std::nullopt},
      {"HTTP/1.1 200 OK\x7f\r\n", std::nullopt},
      {"\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_status_line(c.line), c.code) << c.line;
}

}  // namespace
}  // namespace talko
