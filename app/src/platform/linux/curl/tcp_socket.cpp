#include "platform/linux/curl/tcp_socket.hpp"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>

namespace talko {

std::chrono::seconds TcpLimits::keepalive_idle() const {
  return std::max(std::chrono::seconds(1), dead_link / 4);
}

std::chrono::seconds TcpLimits::keepalive_interval() const {
  return std::max(std::chrono::seconds(1), dead_link / 8);
}

int apply_tcp_limits(void* data, curl_socket_t socket, curlsocktype purpose) {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  auto* request = static_cast<RequestSocket*>(data);
  request->socket = socket;
  const TcpLimits* limits = request->limits;
  const unsigned int user_timeout_ms =
      static_cast<unsigned int>(std::chrono::milliseconds(limits->dead_link).count());
  // Probes beyond the first few add nothing: the user timeout ends the connection first.
  const int probes = 3;
  ::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  const int backlog = static_cast<int>(limits->unsent_backlog);
  ::setsockopt(socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &backlog, sizeof backlog);
  return CURL_SOCKOPT_OK;
}

std::uint64_t acknowledged_bytes(curl_socket_t socket, std::uint64_t handed) {
  if (socket == CURL_SOCKET_BAD) return handed;
  int queued = 0;
  if (::ioctl(socket, SIOCOUTQ, &queued) != 0 || queued <= 0) return handed;
  // The queue holds TLS records (a little more than the body bytes in them) and, at the start,
  // the request's headers: never less than nothing acknowledged.
  return handed - std::min<std::uint64_t>(handed, static_cast<std::uint64_t>(queued));
}

}  // namespace talko
