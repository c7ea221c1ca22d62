#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "service/http_transport.hpp"

namespace talko {

// Called on the thread running send() while a form body (the upload) goes out: bytes sent so far
// and the body's total. Starts again from 0 when a redirect resends the body. Must not block.
using UploadProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

struct CurlTransportSettings {
  std::string extra_ca_pem;             // trusted beside the embedded bundle (the command line's --ca-file)
  UploadProgress on_upload_progress{};  // optional
  // Bounds only connecting and the TLS handshake, so a dead network ends in an error text. The
  // answer itself may take as long as the service needs (it transcribes before answering).
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
};

// HTTPS through libcurl: HTTP/1.1 only, TLS 1.2 or later, certificates checked against the CA
// bundle embedded at build time (plus extra_ca_pem) and nothing else, redirects followed up to
// 10 in a row and only to https, TCP keep-alive on. Call it from the main thread before any
// worker uses the network: the first call sets libcurl up for the process.
std::unique_ptr<HttpTransport> make_curl_transport(CurlTransportSettings settings = {});

}  // namespace talko
