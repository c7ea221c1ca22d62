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
  // Bounds connecting and the TLS handshake, so a dead network ends in an error text.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // A body whose sending makes no progress for this long ends in the timeout text.
  std::chrono::milliseconds send_stall_timeout{std::chrono::seconds(120)};
  // From the moment the body is all out (or the answer has begun) to the answer's end; then the
  // timeout text. The service stores a meeting before it answers: a meeting near the largest
  // (4 GiB) written at a slow 10 MB/s takes about seven minutes, so ten leaves room for that and
  // still ends a service that went silent.
  std::chrono::milliseconds answer_timeout{std::chrono::minutes(10)};
  // A connection whose peer acknowledges nothing for this long (sent data, or keep-alive
  // probes while the answer is awaited) is given up: a dead link ends in the client's failure
  // text within about a minute, whatever the two limits above allow a live one.
  std::chrono::seconds dead_link_timeout{45};
};

// Sets libcurl up for the process. Call it first thing in main(), before any other thread
// exists: it also removes SSLKEYLOGFILE from the environment, which would make the TLS library
// write every session's secrets (and so the password and the token) to that file. The
// application reads no environment of its own, so nothing is lost. make_curl_transport() calls
// it too; later calls do nothing.
void init_curl_for_process();

// HTTPS through libcurl: HTTP/1.1 only, TLS 1.2 or later, certificates checked against the CA
// bundle embedded at build time (plus extra_ca_pem) and nothing else, each redirect decided by
// decide_redirect() on the target libcurl reads from the answer (libcurl follows none itself),
// TCP keep-alive on. The bundle is parsed once, at the first request; every connection shares
// the result. Connections the server keeps open are reused by later requests of the same
// transport. One transport serves the whole process; send() may run on several threads at once.
std::unique_ptr<HttpTransport> make_curl_transport(CurlTransportSettings settings = {});

}  // namespace talko
