#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "service/http_transport.hpp"

namespace talko {

struct CurlTransportSettings {
  std::string extra_ca_pem;  // trusted beside the embedded bundle (the command line's --ca-file)
  // Called for every request with a form body (the upload), before the request's own
  // on_upload_progress. Optional.
  UploadProgress on_upload_progress{};
  // Bounds only connecting and the TLS handshake, so a dead network ends in an error text. The
  // answer itself may take as long as the service needs (it transcribes before answering).
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // A body whose sending makes no progress for this long ends in the timeout text. Once the body
  // is all out, waiting for the answer has no limit.
  std::chrono::milliseconds send_stall_timeout{std::chrono::seconds(120)};
};

// Sets libcurl up for the process. Call it first thing in main(), before any other thread
// exists: it also removes SSLKEYLOGFILE from the environment, which would make the TLS library
// write every session's secrets (and so the password and the token) to that file. The
// application reads no environment of its own, so nothing is lost. make_curl_transport() calls
// it too; later calls do nothing.
void init_curl_for_process();

// HTTPS through libcurl: HTTP/1.1 only, TLS 1.2 or later, certificates checked against the CA
// bundle embedded at build time (plus extra_ca_pem) and nothing else, redirects followed up to
// 10 in a row and only to https (and, for a request with a body, only to the same scheme, host
// and port), TCP keep-alive on. The bundle is parsed once, here; every connection shares the
// result. Connections the server keeps open are reused by later requests of the same transport.
// One transport serves the whole process; send() may run on several threads at once.
std::unique_ptr<HttpTransport> make_curl_transport(CurlTransportSettings settings = {});

}  // namespace talko
