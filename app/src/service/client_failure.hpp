#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace talko {

// The HTTPS client's own one-line descriptions of its failures. They reach the user behind
// "Нет связи с Talko: " or "Ошибка загрузки: " (the decoding one without a prefix), so a URL is
// the only variable part: no header, body, token or password ever goes into them. The URL is
// shown as url_in_failure() cuts it, since after a redirect it is the service's to choose.

// `url` as a failure text names it: its scheme and host (cut at kUrlHostShown bytes) and the
// first kUrlRestShown bytes of what follows, each cut marked with "…" and never inside a UTF-8
// sequence. The address the user knows stays readable; one a redirect made 60 000 bytes long
// fills no notification.
inline constexpr std::size_t kUrlHostShown = 100;
inline constexpr std::size_t kUrlRestShown = 64;
std::string url_in_failure(std::string_view url);

// The request could not be built (a header value with a forbidden byte, a URL that is not https).
inline constexpr std::string_view kBuilderError = "builder error";

// The answer's body could not be read to its end, or is not the JSON it must be.
inline constexpr std::string_view kDecodeError = "error decoding response body";

// Connecting, the TLS handshake, writing the request, or reading the status line and headers
// failed. `url` is the address being requested.
inline std::string send_error(std::string_view url) {
  return "error sending request for url (" + url_in_failure(url) + ")";
}

// Sending the request's body made no progress for the transport's stall limit, or the answer did
// not come within the transport's answer limit. `url` is the address being requested.
inline std::string timeout_error(std::string_view url) {
  return "operation timed out for url (" + url_in_failure(url) + ")";
}

// The request's cancel token was triggered (the user stopped a send). `url` is the address being
// requested.
inline std::string cancelled_error(std::string_view url) {
  return "operation cancelled for url (" + url_in_failure(url) + ")";
}

// More than 10 redirects in a row, or a redirect that may not be followed. `url` is the address
// whose answer was that redirect.
inline std::string redirect_error(std::string_view url) {
  return "error following redirect for url (" + url_in_failure(url) + ")";
}

}  // namespace talko
