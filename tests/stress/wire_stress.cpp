// Mutation stress of the answer handling through real libcurl: the local service writes mutated
// raw HTTP answers (odd status lines, broken headers, bad chunking, truncations, flipped bytes)
// and every login and upload must end in an outcome the rules allow, never a crash or a hang:
// an upload counts as sent, or as the service's error, only when the answer's status line is one
// a server must write. Now and then the answer is a redirect, with Location written every way
// that might lead elsewhere: a second local service stands at that other origin, and no request
// may ever reach it.
//
// usage: wire_stress [--seed N] [--count N] [--seconds S]
//   Runs `count` answers, or as many as fit in `seconds`, whichever ends first; a failure names
//   the seed and the answer's index, which --count replays.
#include <strings.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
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

// The redirects, each with a Location that may try to leave the service's origin for the other
// one (OTHER stands for its port, SELF for the service's). They are not mutated further: a
// mutated host name would be looked up beyond this machine.
const std::vector<std::string> kLocations = {
    "https://localhost:OTHER/x",
    "//localhost:OTHER/x",
    "https://127.0.0.1:OTHER/x",
    "HTTPS://LOCALHOST:OTHER/x",
    "https://localhost:SELF@localhost:OTHER/x",
    "https://localhost:OTHER\\@localhost:SELF/x",
    "https://localhost:OTHER#@localhost:SELF/x",
    "https:localhost:OTHER/x",
    "https:/localhost:OTHER/x",
    "https:///localhost:OTHER/x",
    "  https://localhost:OTHER/x  ",
    "https://localhost:OTHER/x\r\nLocation: /api/x",
    "/api/x\r\nLocation: https://localhost:OTHER/x",
    "https://localhost:0OTHER/x",
    "https://[::ffff:127.0.0.1]:OTHER/x",
    "http://localhost:SELF/x",
    "/api/x",
    "./x",
    "../../x",
    "?q=https://localhost:OTHER/",
    "https://localhost:SELF/api/x",
    "",
};

std::string replaced(std::string text, std::string_view what, const std::string& with) {
  for (std::size_t at; (at = text.find(what)) != std::string::npos;) text.replace(at, what.size(), with);
  return text;
}

// The status line a server must write: "HTTP/1.x" or "HTTP/2", one space, three digits from
// 100, then nothing or a space and a phrase without control characters. Read here on its own,
// to judge the transport by.
std::optional<int> strict_status(const std::string& raw) {
  std::string line = raw.substr(0, raw.find('\n'));
  if (line.ends_with('\r')) line.pop_back();
  std::size_t at = 0;
  if (line.starts_with("HTTP/1.") && line.size() > 7 && std::isdigit(static_cast<unsigned char>(line[7]))) {
    at = 8;
  } else if (line.starts_with("HTTP/2")) {
    at = 6;
  } else {
    return std::nullopt;
  }
  if (line.size() < at + 4 || line[at] != ' ' || line[at + 1] < '1' || line[at + 1] > '9')
    return std::nullopt;
  for (int k = 1; k <= 3; ++k)
    if (!std::isdigit(static_cast<unsigned char>(line[at + k]))) return std::nullopt;
  const int code = std::stoi(line.substr(at + 1, 3));
  if (line.size() > at + 4 && line[at + 4] != ' ') return std::nullopt;
  for (std::size_t i = at + 4; i < line.size(); ++i) {
    const auto b = static_cast<unsigned char>(line[i]);
    if (b != '\t' && (b < 0x20 || b == 0x7F)) return std::nullopt;
  }
  return code;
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
  const auto run = talko::stress::RunLimits::from_args(argc, argv, 1, 150);
  const std::uint64_t seed = run.seed;
  auto service = talko::testing::DevService::start();
  auto other = talko::testing::DevService::start();
  if (!service || !other) {
    std::fprintf(stderr, "wire_stress: %s\n", (service ? other.error() : service.error()).c_str());
    return 1;
  }
  auto http = talko::make_curl_transport();
  const std::string api = service->api_base();
  const std::string no_link = "Нет связи с Talko: error sending request for url (" + api + "/auth/login)";
  const std::string upload_failed = "Ошибка загрузки: error sending request for url (" + api + "/meetings)";
  const std::vector<std::uint8_t> wav(2000, 0x55);

  Mutator m(seed);
  std::size_t answered = 0, no_answer = 0, redirects = 0, i = 0;
  for (; !run.over(i); ++i) {
    std::string raw;
    const bool redirect = m.one_in(6);
    if (redirect) {
      static const int kRedirects[] = {301, 302, 303, 307, 308};
      const std::string location =
          replaced(replaced(m.pick(kLocations), "OTHER", std::to_string(other->port())), "SELF",
                   std::to_string(service->port()));
      raw = "HTTP/1.1 " + std::to_string(kRedirects[m.below(5)]) + " Moved\r\nLocation: " + location +
            "\r\nContent-Length: 0\r\n\r\n";
      ++redirects;
    } else {
      do raw = raw_answer(m);
      while (names_a_location(raw));
    }
    service->call("POST", "/_control/reset");
    service->script({{"raw_b64", base64(raw)}});

    const bool login = i % 2 == 0;
    std::string got;
    bool allowed;
    if (login) {
      const auto r = talko::testing::in_user_words(talko::request_login(*http, api, "a@b.c", "pw"));
      got = r ? "token " + *r : r.error();
      allowed = redirect || r || r.error() == "Неверный email или пароль" ||
                r.error() == "error decoding response body" || r.error() == no_link;
      (r || r.error() != no_link ? answered : no_answer)++;
    } else {
      const auto r = talko::testing::in_user_words(talko::upload_meeting(*http, api, "tok", wav));
      got = r ? "value " + r->dump() : r.error();
      // Sent, or the service's own error, only on a status line a server must write; its 1xx
      // lines are interim, and the final one's code is judged by libcurl alone.
      const auto first = strict_status(raw);
      const std::string failed = r ? std::string() : r.error();
      allowed = redirect || failed == "Сессия истекла — войдите заново" || failed == upload_failed ||
                (r.has_value() && first.has_value());
      if (!r && r.error().starts_with("Talko вернула ошибку (")) {
        // The code and the phrase must agree with each other.
        const std::string inner = r.error().substr(std::string("Talko вернула ошибку (").size());
        const int code = std::atoi(inner.c_str());
        allowed =
            first && inner == std::to_string(code) + " " + std::string(talko::reason_phrase(code)) + ")";
      }
      (r || r.error() != upload_failed ? answered : no_answer)++;
    }
    if (!other->requests().empty()) {
      got += " — and a request reached the other origin";
      allowed = false;
    }
    if (!allowed) {
      std::fprintf(stderr,
                   "wire_stress: seed %llu input %zu: outcome outside the rules\n  answer: %s\n  got: %s\n",
                   static_cast<unsigned long long>(seed), i, excerpt(raw).c_str(), got.c_str());
      return 1;
    }
  }
  const double took = run.elapsed();
  std::printf(
      "wire_stress: seed %llu, %zu raw answers (%zu redirects) in %.1f s: %zu read as answers, %zu as no "
      "answer\n",
      static_cast<unsigned long long>(seed), i, redirects, took, answered, no_answer);
  return 0;
}
