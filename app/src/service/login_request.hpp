#pragma once

#include <chrono>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "service/http_transport.hpp"
#include "service/service_failure.hpp"

namespace talko {

// The login request: POST API_BASE + "/auth/login" with the compact JSON body
// {"email":…,"password":…}. The password lives in the returned request's body: drop the request
// as soon as it has been sent.
HttpRequest build_login_request(std::string_view api_base, std::string_view email, std::string_view password);

// Reads a login outcome by its body alone (the status is ignored): the session token, or what
// failed (no answer, with the client's description; a body that cannot be decoded; no token).
std::expected<std::string, ServiceFailure> read_login_answer(const HttpOutcome& outcome);

// A login gives up after this long with the client's time-out text: a service that does not
// answer must not leave the login screen waiting for minutes.
inline constexpr std::chrono::seconds kLoginLimit{30};

// Sends the login once and reads its answer. Runs on a worker thread and blocks for the exchange,
// at most kLoginLimit; a stop requested on `cancel` ends it within about a second with the
// cancelled text.
std::expected<std::string, ServiceFailure> request_login(HttpTransport& http, std::string_view api_base,
                                                         std::string_view email, std::string_view password,
                                                         std::stop_token cancel = {});

}  // namespace talko
