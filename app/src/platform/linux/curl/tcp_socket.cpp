#include "platform/linux/curl/tcp_socket.hpp"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace talko {

std::chrono::seconds TcpLimits::keepalive_idle() const {
  return std::max(std::chrono::seconds(1), dead_link / 4);
}

std::chrono::seconds TcpLimits::keepalive_interval() const {
  return std::max(std::chrono::seconds(1), dead_link / 8);
}

RequestSocket::~RequestSocket() {
  if (held_ >= 0) ::close(held_);
}

void RequestSocket::hold(curl_socket_t socket) {
  const int copy = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
  int old = -1;
  {
    std::lock_guard lock(mutex_);
    old = held_;
    held_ = copy;
  }
  if (old >= 0) ::close(old);
}

std::uint64_t RequestSocket::acknowledged(std::uint64_t handed) const {
  int queued = 0;
  {
    std::lock_guard lock(mutex_);
    if (held_ < 0 || ::ioctl(held_, SIOCOUTQ, &queued) != 0) return handed;
  }
  // The queue holds TLS records (a little more than the body bytes in them) and, at the start,
  // the request's headers: never less than nothing acknowledged.
  return handed - std::min<std::uint64_t>(handed, static_cast<std::uint64_t>(std::max(queued, 0)));
}

int apply_tcp_limits(void* data, curl_socket_t socket, curlsocktype purpose) {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  auto* request = static_cast<RequestSocket*>(data);
  const TcpLimits& limits = request->limits();
  const auto user_timeout_ms = static_cast<unsigned int>(std::chrono::milliseconds(limits.dead_link).count());
  // Probes beyond the first few add nothing: the user timeout ends the connection first.
  const int probes = 3;
  const auto backlog = static_cast<int>(limits.unsent_backlog);
  ::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  ::setsockopt(socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &backlog, sizeof backlog);
  request->hold(socket);
  return CURL_SOCKOPT_OK;
}

}  // namespace talko
