#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/http_transport.hpp"
#include "service/service_failure.hpp"

namespace talko {

// The upload request: POST API_BASE + "/meetings", authorised with "Bearer " + token, carrying
// the form file=meeting.wav (audio/wav), source=device, title=«Запись с компьютера». The form
// borrows `wav`: it must outlive the request. Fails with "builder error" when the token holds a
// byte no header may carry, so nothing is sent.
std::expected<HttpRequest, std::string> build_upload_request(std::string_view api_base,
                                                             std::string_view token,
                                                             std::span<const std::uint8_t> wav);

// Reads an upload outcome by its status: the service's JSON (or {} when the body is not JSON)
// for 200..299, else what failed (no answer, with the client's description; 401; another status).
std::expected<nlohmann::json, ServiceFailure> read_upload_answer(const HttpOutcome& outcome);

// Builds, sends once and reads the upload. The bytes go to the wire from the caller's buffer,
// which it keeps (a meeting whose upload failed can be sent again). Runs on a worker thread and
// blocks for the exchange; `on_progress` becomes the request's own progress callback (it hears
// how much of the body has gone out, on that same thread), `cancel` its cancel token.
std::expected<nlohmann::json, ServiceFailure> upload_meeting(HttpTransport& http, std::string_view api_base,
                                                             std::string_view token,
                                                             std::span<const std::uint8_t> wav,
                                                             UploadProgress on_progress = {},
                                                             std::stop_token cancel = {});

}  // namespace talko
