// Mutation stress of the handling of outside input: the service's answers (login by body, upload
// by status) and the bridge's request lines. Every mutated input must give an outcome allowed by
// the rules, checked against an independent reading of the same input, and never a crash.
//
// usage: answer_stress [--seed N] [--count N]   (a failure names the seed and the input's index)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/bridge_protocol.hpp"
#include "mutator.hpp"
#include "service/answer_json.hpp"
#include "service/login_request.hpp"
#include "service/reason_phrase.hpp"
#include "service/upload_request.hpp"
#include "support/user_words.hpp"

namespace {

using nlohmann::json;
using talko::stress::excerpt;
using talko::stress::Mutator;

const std::vector<std::string> kAnswers = {
    R"({"token":"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl"})",
    R"({"token":"","user":{"id":7,"email":"demo@talko.local","roles":["owner","member"]},"expires_in":3600})",
    R"({"error":"invalid credentials","code":401})",
    R"({"token":5})",
    R"({"token":null,"detail":[{"loc":["body","email"],"msg":"field required"}]})",
    R"(["token","abc"])",
    R"({"id":"228662d48626f0ced2eebfdf5e3a2fb2","title":"Запись с компьютера","source":"device","file_name":"meeting.wav","content_type":"audio/wav","size_bytes":192044,"duration_seconds":2.0,"status":"processing","created_at":"2026-12-15T20:21:06+00:00","url":"/app#228662d48626f0ced2eebfdf5e3a2fb2"})",
    "<!doctype html><html><head><title>502 Bad Gateway</title></head><body><h1>Bad "
    "Gateway</h1></body></html>",
    "",
    "null",
    "  {\"token\" : \"spaced\" }\n",
    R"({"token":"\u0442\u043e\u043a\u0435\u043d\n\"q\""})",
};

const std::vector<std::string> kBridgeRequests = {
    R"({"id":1,"cmd":"login","args":{"email":"demo@talko.local","password":"p\"w\\d"}})",
    R"({"id":"x-2","cmd":"stop_record"})",
    R"({"id":3,"cmd":"open_url","args":{"url":"https://talko.ru/app"}})",
    R"({"id":[1,{"a":null}],"cmd":"is_logged_in","args":null})",
    R"({"cmd":"start_record","args":{},"extra":[true,false,1.5e3]})",
    R"({"id":null,"cmd":"logout","args":{"unused":"\u0000"}})",
};

const std::vector<int> kStatuses = {
    0,   -1,  1,   99,  100, 101, 199, 200, 201, 204, 299, 300, 301, 302, 307,  308,        400,
    401, 403, 404, 413, 418, 429, 451, 499, 500, 503, 511, 599, 600, 999, 1000, 2147483647, -2147483647 - 1};

[[noreturn]] void violation(std::uint64_t seed, std::size_t index, const char* what, std::string_view input,
                            const std::string& got) {
  std::fprintf(stderr, "answer_stress: seed %llu input %zu: %s\n  input: %s\n  got: %s\n",
               static_cast<unsigned long long>(seed), index, what, excerpt(input).c_str(),
               excerpt(got).c_str());
  std::exit(1);
}

// The same reading done independently: the body is one JSON value (nlohmann's own checker) whose
// tree, walked without recursion, is no deeper than the limit.
bool decodable(const std::string& body) {
  if (!json::accept(body)) return false;
  const json doc = json::parse(body);
  std::vector<std::pair<const json*, int>> stack = {{&doc, 0}};
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    if (!node->is_structured()) continue;
    if (depth + 1 > talko::kMaxAnswerNesting) return false;
    for (const auto& child : *node) stack.emplace_back(&child, depth + 1);
  }
  return true;
}

struct Tally {
  std::size_t login_token = 0, login_wrong = 0, login_decode = 0;
  std::size_t upload_value = 0, upload_empty = 0, upload_refused = 0;
  std::size_t bridge_ok = 0, bridge_refused = 0;
};

void check_answer(std::uint64_t seed, std::size_t index, int status, const std::optional<std::string>& body,
                  Tally& tally) {
  const talko::HttpOutcome outcome = talko::HttpAnswer{status, body};
  const std::string shown = body.value_or("<unread>");
  const bool readable = body && decodable(*body);

  const auto login = talko::testing::in_user_words(talko::read_login_answer(outcome));
  if (login) {
    if (!readable) violation(seed, index, "login accepted an undecodable body", shown, *login);
    const json doc = json::parse(*body);
    if (!doc.is_object() || !doc.contains("token") || doc["token"] != *login) {
      violation(seed, index, "login token differs from the body's", shown, *login);
    }
    ++tally.login_token;
  } else if (login.error() == "error decoding response body") {
    if (readable) violation(seed, index, "decodable login body refused as undecodable", shown, login.error());
    ++tally.login_decode;
  } else if (login.error() == "Неверный email или пароль") {
    if (!readable)
      violation(seed, index, "undecodable login body read as wrong credentials", shown, login.error());
    ++tally.login_wrong;
  } else {
    violation(seed, index, "login outcome outside the rules", shown, login.error());
  }

  const auto upload = talko::testing::in_user_words(talko::read_upload_answer(outcome));
  if (status == 401) {
    if (upload != std::unexpected(std::string("Сессия истекла — войдите заново"))) {
      violation(seed, index, "401 not read as an expired session", shown,
                upload ? upload->dump() : upload.error());
    }
    ++tally.upload_refused;
  } else if (status >= 200 && status <= 299) {
    if (!upload) violation(seed, index, "success refused", shown, upload.error());
    const json expected = readable ? json::parse(*body) : json::object();
    if (*upload != expected)
      violation(seed, index, "success value differs from the body", shown, upload->dump());
    // What the page receives: the value written out again, which must not fail.
    const std::string line = talko::format_bridge_answer(json(1), talko::CommandResult(*upload));
    if (!json::accept(line)) violation(seed, index, "bridge answer is not JSON", shown, line);
    ++(readable ? tally.upload_value : tally.upload_empty);
  } else {
    const std::string expected = "Talko вернула ошибку (" + std::to_string(status) + " " +
                                 std::string(talko::reason_phrase(status)) + ")";
    if (upload != std::unexpected(expected)) {
      violation(seed, index, "refusal text differs", shown, upload ? upload->dump() : upload.error());
    }
    ++tally.upload_refused;
  }
}

void check_bridge(std::uint64_t seed, std::size_t index, const std::string& line, Tally& tally) {
  const auto request = talko::parse_bridge_request(line);
  const std::string answer =
      request ? talko::format_bridge_answer(request->id, talko::CommandResult(request->args))
              : talko::format_bridge_answer(request.error().id, std::unexpected(request.error().message));
  const json back = json::parse(answer, nullptr, false);
  if (back.is_discarded() || !back.is_object())
    violation(seed, index, "bridge answer is not a JSON object", line, answer);
  if (request) {
    if (back["id"] != request->id) violation(seed, index, "bridge answer lost the id", line, answer);
    ++tally.bridge_ok;
  } else {
    ++tally.bridge_refused;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto run = talko::stress::RunLimits::from_args(argc, argv, 1, 100000);
  const std::uint64_t seed = run.seed;
  const std::size_t count = run.count;
  const auto start = std::chrono::steady_clock::now();
  Mutator m(seed);
  Tally tally;
  for (std::size_t i = 0; i < count; ++i) {
    const int status = m.one_in(2)   ? 200 + static_cast<int>(m.below(2))
                       : m.one_in(8) ? static_cast<int>(m.next())
                                     : m.pick(kStatuses);
    std::optional<std::string> body = m.mutate(m.pick(kAnswers), kAnswers);
    if (m.one_in(20)) body.reset();  // a body that broke off
    check_answer(seed, i, status, body, tally);
    check_bridge(seed, i, m.mutate(m.pick(kBridgeRequests), kBridgeRequests), tally);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "answer_stress: seed %llu, %zu answers and %zu bridge requests in %.1f s\n"
      "  login: %zu token, %zu wrong credentials, %zu undecodable\n"
      "  upload: %zu JSON, %zu empty object, %zu refused\n"
      "  bridge: %zu parsed, %zu refused\n",
      static_cast<unsigned long long>(seed), count, count, seconds, tally.login_token, tally.login_wrong,
      tally.login_decode, tally.upload_value, tally.upload_empty, tally.upload_refused, tally.bridge_ok,
      tally.bridge_refused);
  return 0;
}
