#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/curl/tcp_socket.hpp"
#include "service/http_transport.hpp"
#include "service/redirect_policy.hpp"

namespace talko {

// How long one exchange may wait on the other side.
struct ExchangeLimits {
  // A body that makes no progress this long ends the exchange (while no answer is coming in).
  std::chrono::milliseconds send_stall{0};
  // From the moment the body is all out (or the answer has begun) to the answer's end.
  std::chrono::milliseconds answer{0};
  // The request's own end (HttpRequest::limit), for all its hops together.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// The request's body set on an easy handle once for all its hops: a redirect that repeats the
// request sends the same bytes again (the form keeps its boundary), read again from the start.
class CurlRequestBody {
 public:
  CurlRequestBody() = default;
  CurlRequestBody(const CurlRequestBody&) = delete;
  CurlRequestBody& operator=(const CurlRequestBody&) = delete;
  ~CurlRequestBody();

  // Sets `request`'s body (a form, or its bytes) as the POST body of `easy`; false when curl
  // refuses a part. The request must outlive every use of the handle.
  bool set(CURL* easy, const HttpRequest& request);

 private:
  struct PartCursor {
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
  };
  static std::size_t read_part(char* buffer, std::size_t size, std::size_t nitems, void* arg);
  static int seek_part(void* arg, curl_off_t offset, int origin);

  curl_mime* mime_ = nullptr;
  std::vector<PartCursor> cursors_;  // the parts keep pointers to them
};

// One hop: the request to `url` and its answer on the wire, with libcurl following no redirect
// (the caller decides each one). `easy` must hold the connection settings and the body; this
// adds the URL, the method, the callbacks, runs the transfer and leaves the handle pointing at
// nothing of this call's.
struct ExchangeAnswer {
  int status = 0;
  // Where the answer points, as libcurl resolves its Location against `url` (absolute); none
  // when the answer names no place (no Location, or only empty ones).
  std::optional<std::string> redirect_url;
  // The whole body when it was wanted and could be read to its end and within
  // kMaxAnswerBodyBytes. A redirect's body is read but never kept.
  std::optional<std::string> body;
};

enum class ExchangeFailure {
  kNoAnswer,       // connecting, TLS, sending, or the answer's status line and headers failed
  kBodyStalled,    // the body stopped moving for the send-stall limit
  kAnswerTimeout,  // the answer did not come within its limit
  kCancelled,      // the request's cancel token was triggered
};

// `socket` (optional) is where the request's connection notes its socket, for the progress
// to count what the service has acknowledged.
std::expected<ExchangeAnswer, ExchangeFailure> run_exchange(CURL* easy, const HttpRequest& request,
                                                            const std::string& url, HttpMethod method,
                                                            const ExchangeLimits& limits,
                                                            const RequestSocket* socket = nullptr);

}  // namespace talko
