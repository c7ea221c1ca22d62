#include "platform/linux/curl/tcp_socket.hpp"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>

namespace talko {

std::chrono::seconds DeadLinkLimits::keepalive_idle() const {
  return std::max(std::chrono::seconds(1), dead_link / 4);
}

std::chrono::seconds DeadLinkLimits::keepalive_interval() const {
  return std::max(std::chrono::seconds(1), dead_link / 8);
}

int apply_dead_link_limits(void* data, curl_socket_t socket, curlsocktype purpose) {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  const auto* limits = static_cast<const DeadLinkLimits*>(data);
  const unsigned int user_timeout_ms =
      static_cast<unsigned int>(std::chrono::milliseconds(limits->dead_link).count());
  // Probes beyond the first few add nothing: the user timeout ends the connection first.
  const int probes = 3;
  ::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  return CURL_SOCKOPT_OK;
}

std::uint64_t acknowledged_bytes(CURL* easy, std::uint64_t handed) {
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD)
    return handed;
  int queued = 0;
  if (::ioctl(socket, SIOCOUTQ, &queued) != 0 || queued <= 0) return handed;
  // The queue holds TLS records (a little more than the body bytes in them) and, at the start,
  // the request's headers: never less than nothing acknowledged.
  return handed - std::min<std::uint64_t>(handed, static_cast<std::uint64_t>(queued));
}

}  // namespace talko
