#include "service/upload_request.hpp"

#include "service/answer_json.hpp"
#include "service/client_failure.hpp"
#include "util/secret_text.hpp"

namespace talko {
namespace {

constexpr std::string_view kSource = "device";
constexpr std::string_view kTitle = "Запись с компьютера";

// Copies nothing: the span is valid only while the text behind it lives, which holds for the
// static literals above.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool is_success(int status) { return status >= 200 && status <= 299; }

}  // namespace

std::expected<HttpRequest, std::string> build_upload_request(std::string_view api_base,
                                                             std::string_view token,
                                                             std::span<const std::uint8_t> wav) {
  // Made in one piece: no passing copy of the token is left behind in freed memory.
  std::string authorization;
  authorization.reserve(7 + token.size());
  authorization.append("Bearer ").append(token);
  if (!header_value_allowed(authorization)) {
    zero_string(authorization);
    return std::unexpected(std::string(kBuilderError));
  }

  HttpRequest req;
  req.url = std::string(api_base) + "/meetings";
  req.headers = {{"Authorization", std::move(authorization)}, {"Accept", "*/*"}};
  req.form = {
      {"file", "meeting.wav", "audio/wav", wav},
      {"source", "", "", bytes_of(kSource)},
      {"title", "", "", bytes_of(kTitle)},
  };
  // Only a success is read: a 401 or an error page says all it needs to in its status.
  req.wants_body = is_success;
  return req;
}

std::expected<nlohmann::json, ServiceFailure> read_upload_answer(const HttpOutcome& outcome) {
  using enum ServiceFailure::Kind;
  // Without an outcome there is no status to judge, so the transport's error text becomes the
  // detail.
  if (!outcome) return std::unexpected(ServiceFailure{kUploadFailed, outcome.error()});
  const int status = outcome->status;
  // Taken out ahead of the general case, or it would end as kServiceError with status 401.
  if (status == 401) return std::unexpected(ServiceFailure{kSessionExpired, {}});
  if (is_success(status)) {
    // The meeting is stored whatever the body says; an answer we cannot read is still a success.
    if (outcome->body) {
      // A missing body and one that fails to parse both fall through to the empty object.
      if (auto doc = parse_answer_json(*outcome->body)) return std::move(*doc);
    }
    return nlohmann::json::object();
  }
  // A 302 that gets this far fails just as a 500 does, each keeping its status.
  return std::unexpected(ServiceFailure{kServiceError, {}, status});
}

std::expected<nlohmann::json, ServiceFailure> upload_meeting(HttpTransport& http, std::string_view api_base,
                                                             std::string_view token,
                                                             std::span<const std::uint8_t> wav,
                                                             UploadProgress on_progress,
                                                             std::stop_token cancel) {
  auto req = build_upload_request(api_base, token, wav);
  if (!req) return std::unexpected(ServiceFailure{ServiceFailure::Kind::kUploadFailed, req.error()});
  req->on_upload_progress = std::move(on_progress);
  req->cancel = std::move(cancel);
  auto answer = read_upload_answer(http.send(*req));
  // The header is the request's copy of the token.
  for (HttpHeader& header : req->headers) zero_string(header.value);
  return answer;
}

}  // namespace talko
