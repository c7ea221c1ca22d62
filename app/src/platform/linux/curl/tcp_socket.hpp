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
//
// The socket takes in at most `unsent_backlog` bytes beyond what is on the wire
// (TCP_NOTSENT_LOWAT): on a slow link the system would otherwise take in seconds of the body at
// once and curl would sit idle, looking in (and reporting progress) once a second; with it curl
// writes, and reports, as the link drains. What is in flight is not limited, so a fast link is
// as fast as before.
struct TcpLimits {
  std::chrono::seconds dead_link{45};
  std::uint32_t unsent_backlog = 128 << 10;

  std::chrono::seconds keepalive_idle() const;
  std::chrono::seconds keepalive_interval() const;
};

// The socket of one request's connection, noted when curl makes it, so the request can ask it
// how far its body has got (curl names a transfer's socket only once the transfer is over). A
// connection kept from an earlier request is not noted: `socket` stays CURL_SOCKET_BAD.
struct RequestSocket {
  const TcpLimits* limits = nullptr;
  curl_socket_t socket = CURL_SOCKET_BAD;
};

// A CURLOPT_SOCKOPTFUNCTION (CURLOPT_SOCKOPTDATA: the request's RequestSocket, alive for its
// transfer) that applies the limits to each new connection's socket and notes it; keep-alive
// itself and its idle and interval times are curl's own options, set beside it. A socket that
// refuses an option still connects: the limits are a safeguard, not a condition.
int apply_tcp_limits(void* request_socket, curl_socket_t socket, curlsocktype purpose);

// Of `handed` bytes written to `socket`, how many its peer has acknowledged: those no longer in
// the socket's send queue (SIOCOUTQ). Without a socket to ask, `handed`.
std::uint64_t acknowledged_bytes(curl_socket_t socket, std::uint64_t handed);

}  // namespace talko
