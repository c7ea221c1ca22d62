#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace talko {

struct HttpHeader {
  std::string name;
  std::string value;
};

// One part of a multipart/form-data body. The content is borrowed, never copied whole: it must
// stay alive and unchanged until send() returns. A redirect that resends the body reads it again
// from the start.
struct FormPart {
  std::string name;
  std::string file_name;     // empty: a plain field, no filename parameter
  std::string content_type;  // empty: the part carries no Content-Type header
  std::span<const std::uint8_t> content;
};

// Called while the body goes out, on the thread running send() or one of the transport's own,
// never two calls at once: bytes of the body the service's side has received so far
// (acknowledged on the network, not merely handed to the system) and the body's total. Starts
// again from 0 when a redirect resends the body. Must not block.
using UploadProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

// One POST. The transport adds Host and Content-Length (and, for a form, its Content-Type with
// the boundary); every other header on the wire is one of `headers`, in this order.
struct HttpRequest {
  std::string url;  // absolute https URL, sent as given
  std::vector<HttpHeader> headers;
  std::string body;            // the body when `form` is empty
  std::vector<FormPart> form;  // non-empty: a multipart/form-data body of these parts, in order
  // Asked once, when the final answer's status is known: whether its body is wanted. An
  // unwanted body is not read. Unset means always.
  std::function<bool(int status)> wants_body;
  UploadProgress on_upload_progress;  // optional
  // Once a stop is requested, the exchange ends within about a second with the cancelled text
  // (before any traffic when it was requested before send()). Optional.
  std::stop_token cancel;
  // The whole exchange (connecting, every redirect, the answer) ends with the timeout text this
  // long after send() began, within about a second. Zero: only the transport's own limits.
  std::chrono::milliseconds limit{0};
};

// Bodies beyond this size are not kept: an answer that large is not one the service sends.
inline constexpr std::size_t kMaxAnswerBodyBytes = std::size_t{16} << 20;

// The final answer, after the redirects the transport follows.
struct HttpAnswer {
  int status = 0;
  // The whole body; none when it was not wanted, was longer than kMaxAnswerBodyBytes, or could
  // not be read to its end.
  std::optional<std::string> body;
};

// The answer, or one of the client failure texts of service/client_failure.hpp when no answer
// arrived.
using HttpOutcome = std::expected<HttpAnswer, std::string>;

// Sends one HTTPS request, exactly once, and waits for its answer.
//
// send() is called on worker threads and blocks for the whole exchange; several calls may run at
// once, each on a connection of its own. A connection the server keeps open after one exchange
// may carry a later one (the login's, then the upload's); nothing else is kept between requests
// (no cookies, no cache). Redirects are followed as service/redirect_policy.hpp decides: a request
// with a body or credentials never goes to another scheme, host or port. The request and
// everything it borrows belong to the caller and must outlive the call.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual HttpOutcome send(const HttpRequest& request) = 0;
};

// Whether a header value may go on the wire: visible ASCII, space, tab and bytes from 0x80 up.
// Anything else (a line break above all) would let the value end the header early.
constexpr bool header_value_allowed(std::string_view value) {
  for (const char ch : value) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

}  // namespace talko
