#include "service/login_request.hpp"

#include <nlohmann/json.hpp>

#include "service/answer_json.hpp"
#include "service/client_failure.hpp"
#include "util/secret_text.hpp"

namespace talko {

HttpRequest build_login_request(std::string_view api_base, std::string_view email,
                                std::string_view password) {
  HttpRequest req;
  // Plain appending: the base is the build's own setting, and joining rules could drop its path.
  req.url = std::string(api_base) + "/auth/login";
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "*/*"}};
  // ordered_json keeps "email" before "password"; a compact dump escapes only the quotation mark,
  // the backslash and control characters. Text that is not UTF-8 (possible only from a terminal)
  // is sent with U+FFFD in place of the bad bytes rather than failing.
  nlohmann::ordered_json body = {{"email", std::string(email)}, {"password", std::string(password)}};
  req.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The body is the one copy of the password that goes on.
  zero_string(body["password"].get_ref<std::string&>());
  return req;
}

std::expected<std::string, ServiceFailure> read_login_answer(const HttpOutcome& outcome) {
  using enum ServiceFailure::Kind;
  if (!outcome) return std::unexpected(ServiceFailure{kNoConnection, outcome.error()});
  if (!outcome->body) return std::unexpected(ServiceFailure{kUndecodableAnswer, std::string(kDecodeError)});
  auto doc = parse_answer_json(*outcome->body);
  if (!doc) return std::unexpected(ServiceFailure{kUndecodableAnswer, std::string(kDecodeError)});
  if (doc->is_object()) {
    const auto token = doc->find("token");
    // Kept exactly as received: no trimming, no check of its length or characters. Moved out,
    // so the parsed answer keeps no copy.
    if (token != doc->end() && token->is_string()) return std::move(token->get_ref<std::string&>());
  }
  return std::unexpected(ServiceFailure{kWrongCredentials, {}});
}

std::expected<std::string, ServiceFailure> request_login(HttpTransport& http, std::string_view api_base,
                                                         std::string_view email, std::string_view password) {
  HttpOutcome outcome;
  {
    HttpRequest req = build_login_request(api_base, email, password);
    outcome = http.send(req);
    zero_string(req.body);
  }
  auto token = read_login_answer(outcome);
  // The answer's text held the token too.
  if (outcome && outcome->body) zero_string(*outcome->body);
  return token;
}

}  // namespace talko
