/*
 * Sorts a failed send into one of three kinds, and works out the wait before the next try for
 * those that depend on the network.
 */
#include "lib/resend_policy.hpp"

#include <algorithm>
#include <string_view>

#include "service/client_failure.hpp"

namespace talko {

ResendWhen resend_when(const ServiceFailure& failure) {
  switch (failure.kind) {
    case ServiceFailure::Kind::kUploadFailed:
      // The user's own cancel is no network failure; a request that could not even be built
      // fails the same way every time.
      if (failure.detail.starts_with("operation cancelled") || failure.detail == kBuilderError)
        return ResendWhen::kNever;
      return ResendWhen::kNetwork;
    case ServiceFailure::Kind::kSessionExpired:
      return ResendWhen::kNextLogin;
    case ServiceFailure::Kind::kServiceError:
      if (failure.status >= 500 || failure.status == 408 || failure.status == 429)
        return ResendWhen::kNetwork;
      return ResendWhen::kNever;
    default:
      return ResendWhen::kNever;
  }
}

std::chrono::milliseconds ResendBackoff::after(int failures_in_a_row, double jitter) noexcept {
  using std::chrono::milliseconds;
  // The first failure doubles nothing, and a count of 0 or less is treated like it. Three failures
  // give 30 s << 2 = 120 s, which the spread turns into 108 to 132 s.
  const int doublings = std::clamp(failures_in_a_row - 1, 0, 30);
  const long long longest = milliseconds(kLongest).count();
  const auto base = std::min<long long>(longest, milliseconds(kFirst).count() << std::min(doublings, 20));
  const double spread = 0.9 + 0.2 * std::clamp(jitter, 0.0, 1.0);
  // Capped again after the spread, so at the 15 minute limit the wait falls between 13.5 and 15
  // minutes.
  return milliseconds(std::min(longest, static_cast<long long>(static_cast<double>(base) * spread)));
}

}  // namespace talko
