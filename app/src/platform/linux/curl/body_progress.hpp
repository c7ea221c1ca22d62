#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/linux/curl/tcp_socket.hpp"
#include "service/http_transport.hpp"

namespace talko {

// What of a request's body the service has received, told to the request's progress callback as
// it grows. curl's progress callback gives the bytes it has handed to the connection; of those,
// what is still in the socket's queue has not reached the other side. curl looks in only when it
// writes the next piece or once a second, while the link drains all the time, so a watch of its
// own asks the socket every kLook as well: the figure follows the network within a tenth of a
// second, at any speed.
//
// Made and destroyed on the thread running the transfer, around it; the callback is called from
// that thread and the watch's, never two at once. The figure only grows (the queue's measure may
// jitter), and starts again from 0 when curl starts the body again (a redirect).
class BodyProgress {
 public:
  static constexpr std::chrono::milliseconds kLook{100};

  // Nothing is watched without a callback or a socket; `socket` must outlive this.
  BodyProgress(const UploadProgress& report, const RequestSocket* socket);
  BodyProgress(const BodyProgress&) = delete;
  BodyProgress& operator=(const BodyProgress&) = delete;
  ~BodyProgress();  // stops the watch; no call of the callback follows

  // From curl's progress callback: `handed` of `total` body bytes written to the connection;
  // `answered`: the answer has come, so the service has what it read.
  void handed(std::uint64_t handed, std::uint64_t total, bool answered);

 private:
  void tell();  // under mutex_
  void watch(std::stop_token stop);

  const UploadProgress& report_;
  const RequestSocket* socket_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::uint64_t handed_ = 0, total_ = 0, told_ = 0;  // under mutex_
  bool answered_ = false;                            // under mutex_
  std::jthread watch_;
};

}  // namespace talko
