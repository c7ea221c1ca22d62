// Mutation stress of the answer handling through real libcurl: the local service writes mutated
// raw HTTP answers (odd status lines, broken headers, bad chunking, truncations, flipped bytes)
// and every login and upload must end in an outcome the rules allow, never a crash or a hang.
//
// usage: wire_stress [--seed N] [--count N]
#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mutator.hpp"
#include "platform/linux/curl/curl_transport.hpp"
#include "service/login_request.hpp"
#include "service/reason_phrase.hpp"
#include "service/upload_request.hpp"
#include "support/dev_service.hpp"
#include "support/user_words.hpp"

namespace {

using nlohmann::json;
using talko::stress::excerpt;
using talko::stress::Mutator;

std::string base64(std::string_view in) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                       static_cast<unsigned char>(in[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out.push_back(kAlphabet[(v >> k) & 63]);
  }
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

const std::vector<std::string> kAnswers = {
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 17\r\n\r\n{\"token\":\"abcd\"}",
    "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: "
    "27\r\n\r\n{\"id\":\"m1\",\"status\":\"new\"}",
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
    "chunked\r\n\r\n7\r\n{\"token\r\n9\r\n\":\"chunk\"\r\n1\r\n}\r\n0\r\n\r\n",
    "HTTP/1.1 401 Unauthorized\r\nContent-Length: 29\r\n\r\n{\"error\":\"invalid credentials\"}",
    "HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/html\r\n\r\n<html>oops</html>",
    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}",
    "HTTP/1.1 204 No Content\r\n\r\n",
    "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\nContent-Length: 0\r\n\r\n",
};

const std::vector<std::string> kStatusLines = {
    "HTTP/1.1 2000 OK",  "HTTP/1.1 20 OK",   "HTTP/1.1 -1 Bad", "HTTP/9.9 200 OK",
    "HTTP/1.1 200",      "HTTP/1.1  200 OK", "ICY 200 OK",      "HTTP/1.1 099 X",
    "HTTP/1.1 999 X",    "HTTP/1.1 OK 200",  "HTTP/2 200",      "http/1.1 200 ok",
    "HTTP/1.1 200 OK\n", "HTTP/1.1 401",     "HTTP/1.1 1xx A",  "",
    "HTTP/1.1 600 Hm"};

const std::vector<std::string> kHeaderLines = {"Content-Length: -1",
                                               "Content-Length: 99999999999999999999",
                                               "Content-Length: 3\r\nContent-Length: 4",
                                               "Transfer-Encoding: chunked",
                                               "Transfer-Encoding: gzip, chunked",
                                               "Content-Encoding: gzip",
                                               "NoColonHere",
                                               ": empty-name",
                                               " folded continuation",
                                               "X-Long: " + std::string(100000, 'a'),
                                               "Connection: keep-alive",
                                               "Content-Type: application/json; charset=utf-16"};

// Builds one raw answer: a real one mutated, or one with an odd status line or header.
std::string raw_answer(Mutator& m) {
  std::string raw = m.pick(kAnswers);
  switch (m.below(4)) {
    case 0: {  // replace the status line
      raw = m.pick(kStatusLines) + raw.substr(raw.find("\r\n"));
      break;
    }
    case 1: {  // add a header line right after the status line
      const auto at = raw.find("\r\n") + 2;
      raw.insert(at, m.pick(kHeaderLines) + "\r\n");
      break;
    }
    default:
      raw = m.mutate(raw, kAnswers);
      break;
  }
  return raw;
}

bool names_a_location(const std::string& raw) {
  // A mutated redirect could send the client to any host; the stress stays on this machine.
  for (std::size_t i = 0; i + 8 <= raw.size(); ++i) {
    if (strncasecmp(raw.data() + i, "location", 8) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = 20240611;
  std::size_t count = 150;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
    if (opt == "--count") count = std::strtoull(argv[i + 1], nullptr, 10);
  }
  auto service = talko::testing::DevService::start();
  if (!service) {
    std::fprintf(stderr, "wire_stress: %s\n", service.error().c_str());
    return 1;
  }
  auto http = talko::make_curl_transport();
  const std::string api = service->api_base();
  const std::string no_link = "Нет связи с Talko: error sending request for url (" + api + "/auth/login)";
  const std::string upload_failed = "Ошибка загрузки: error sending request for url (" + api + "/meetings)";
  const std::vector<std::uint8_t> wav(2000, 0x55);

  const auto start = std::chrono::steady_clock::now();
  Mutator m(seed);
  std::size_t answered = 0, no_answer = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::string raw;
    do raw = raw_answer(m);
    while (names_a_location(raw));
    service->script({{"raw_b64", base64(raw)}});

    const bool login = i % 2 == 0;
    std::string got;
    bool allowed;
    if (login) {
      const auto r = talko::testing::in_user_words(talko::request_login(*http, api, "a@b.c", "pw"));
      got = r ? "token " + *r : r.error();
      allowed = r || r.error() == "Неверный email или пароль" ||
                r.error() == "error decoding response body" || r.error() == no_link;
      (r || r.error() != no_link ? answered : no_answer)++;
    } else {
      const auto r = talko::testing::in_user_words(talko::upload_meeting(*http, api, "tok", wav));
      got = r ? "value " + r->dump() : r.error();
      allowed = r.has_value() || r.error() == "Сессия истекла — войдите заново" || r.error() == upload_failed;
      if (!r && r.error().starts_with("Talko вернула ошибку (")) {
        // The code and the phrase must agree with each other.
        const std::string inner = r.error().substr(std::string("Talko вернула ошибку (").size());
        const int code = std::atoi(inner.c_str());
        allowed = inner == std::to_string(code) + " " + std::string(talko::reason_phrase(code)) + ")";
      }
      (r || r.error() != upload_failed ? answered : no_answer)++;
    }
    if (!allowed) {
      std::fprintf(stderr,
                   "wire_stress: seed %llu input %zu: outcome outside the rules\n  answer: %s\n  got: %s\n",
                   static_cast<unsigned long long>(seed), i, excerpt(raw).c_str(), got.c_str());
      return 1;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("wire_stress: seed %llu, %zu raw answers in %.1f s: %zu read as answers, %zu as no answer\n",
              static_cast<unsigned long long>(seed), count, seconds, answered, no_answer);
  return 0;
}
