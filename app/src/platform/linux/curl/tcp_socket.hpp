#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <mutex>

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
// once, all of it counted by curl as sent. What is in flight is not limited, so a fast link is
// as fast as before.
struct TcpLimits {
  std::chrono::seconds dead_link{45};
  std::uint32_t unsent_backlog = 128 << 10;

  std::chrono::seconds keepalive_idle() const;
  std::chrono::seconds keepalive_interval() const;
};

// The socket of one request's connection, held from when curl makes it until the request ends,
// so that how far the body has got can be asked of it at any moment, from any thread. curl
// names a transfer's socket only once the transfer is over, and closes its own descriptor when
// it likes; the one held here is a duplicate, so it names this socket as long as it is held (and
// the connection ends when both are closed). A connection kept from an earlier request is not
// held: it carries no body whose progress is shown.
class RequestSocket {
 public:
  explicit RequestSocket(const TcpLimits& limits) : limits_(limits) {}
  RequestSocket(const RequestSocket&) = delete;
  RequestSocket& operator=(const RequestSocket&) = delete;
  ~RequestSocket();

  const TcpLimits& limits() const { return limits_; }

  // Holds a duplicate of `socket` (a new connection of the request), instead of any held before.
  void hold(curl_socket_t socket);

  // Of `handed` bytes written to the socket, how many its peer has acknowledged: those no longer
  // in its send queue (SIOCOUTQ). Without a socket held, `handed`.
  std::uint64_t acknowledged(std::uint64_t handed) const;

 private:
  const TcpLimits& limits_;
  mutable std::mutex mutex_;  // a leaf
  int held_ = -1;
};

// A CURLOPT_SOCKOPTFUNCTION (CURLOPT_SOCKOPTDATA: the request's RequestSocket, alive for its
// transfer) that applies the limits to each new connection's socket and holds it; keep-alive
// itself and its idle and interval times are curl's own options, set beside it. A socket that
// refuses an option still connects: the limits are a safeguard, not a condition.
int apply_tcp_limits(void* request_socket, curl_socket_t socket, curlsocktype purpose);

}  // namespace talko
