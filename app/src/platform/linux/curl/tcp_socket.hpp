#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>

namespace talko {

// What an exchange asks of the TCP connection under it, and learns from it.
//
// A link that goes dead (a network dropped, a laptop's Wi-Fi gone) shows on a connection only
// as silence: data written is never acknowledged, or, once the request is out, the answer never
// comes. Both end within `dead_link` of the last sign of life: TCP_USER_TIMEOUT bounds how long
// written data may stay unacknowledged, and keep-alive probes (the first after a quarter of it,
// then every eighth, at least a second each) turn a silent wait for the answer into such data.
// A live peer acknowledges every probe, so a service that takes long to answer keeps its
// connection for as long as the answer's own limit allows.
struct DeadLinkLimits {
  std::chrono::seconds dead_link{45};

  std::chrono::seconds keepalive_idle() const;
  std::chrono::seconds keepalive_interval() const;
};

// A CURLOPT_SOCKOPTFUNCTION that applies the limits (CURLOPT_SOCKOPTDATA: a DeadLinkLimits that
// outlives the handle's connections) to each new connection's socket; keep-alive itself and its
// idle and interval times are curl's own options, set beside it. A socket that refuses an option
// still connects: the limits are a safeguard, not a condition.
int apply_dead_link_limits(void* limits, curl_socket_t socket, curlsocktype purpose);

// Of `handed` bytes written to the transfer's connection, how many its peer has acknowledged:
// those no longer in the socket's send queue (SIOCOUTQ). Without a socket to ask, `handed`.
// Called from the transfer's own callbacks.
std::uint64_t acknowledged_bytes(CURL* easy, std::uint64_t handed);

}  // namespace talko
