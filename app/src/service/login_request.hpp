#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "service/http_transport.hpp"

namespace talko {

// The login request: POST API_BASE + "/auth/login" with the compact JSON body
// {"email":…,"password":…}. The password lives in the returned request's body: drop the request
// as soon as it has been sent.
HttpRequest build_login_request(std::string_view api_base, std::string_view email, std::string_view password);

// Reads a login outcome by its body alone (the status is ignored): the session token, or the
// failure text for the user ("Нет связи с Talko: " + the client's text when no answer came,
// "error decoding response body", "Неверный email или пароль").
std::expected<std::string, std::string> read_login_answer(const HttpOutcome& outcome);

// Sends the login once and reads its answer. Runs on a worker thread and blocks for the exchange.
std::expected<std::string, std::string> request_login(HttpTransport& http, std::string_view api_base,
                                                      std::string_view email, std::string_view password);

}  // namespace talko
