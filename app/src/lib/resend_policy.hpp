#pragma once

#include <chrono>

#include "service/service_failure.hpp"

namespace talko {

// When a meeting whose send failed is sent again without the user asking.
enum class ResendWhen {
  kNever,      // the service refused it (a 4xx other than 401, 408, 429), the user stopped the
               // send, or it never was sent: only the user sends it
  kNetwork,    // no answer (refused, lost, timed out), 5xx, 408, 429: when the network allows
  kNextLogin,  // 401: the session expired; once its account logs in again
};

// Which of the three a failed upload calls for.
ResendWhen resend_when(const ServiceFailure& failure);

// How long a meeting waiting for the network waits before its next automatic try: 30 s after
// its first failure, doubling with each failure in a row up to 15 minutes, each stretch drawn
// within ±10 % (`jitter` in [0, 1) picks where) so many clients that lost the same service do
// not all come back in the same second. A change of network makes a try 2 s after the last of a
// burst of changes, whatever the backoff says.
struct ResendBackoff {
  static constexpr std::chrono::seconds kFirst{30};
  static constexpr std::chrono::seconds kLongest{15 * 60};
  static constexpr std::chrono::seconds kNetworkSettles{2};

  static std::chrono::milliseconds after(int failures_in_a_row, double jitter) noexcept;
};

}  // namespace talko
