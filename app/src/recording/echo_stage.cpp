#include "recording/echo_stage.hpp"

#include <algorithm>
#include <utility>

namespace talko {

std::string_view echo_state_name(EchoState state) noexcept {
  return state == EchoState::kCancelled ? "cancelled" : "none";
}

EchoStage::EchoStage(EchoCancellerFactory make_canceller) : make_canceller_(std::move(make_canceller)) {}

std::expected<void, std::string> EchoStage::process(std::span<const float, kFrameSamples> far,
                                                    std::span<float, kFrameSamples> near) {
  if (given_up_) return {};
  if (!canceller_) {
    detector_.feed(far, near);
    if (!detector_.bleed()) return {};
    auto made = make_canceller_(detector_.bleed()->lag_ms);
    if (!made) {
      given_up_ = true;
      return std::unexpected(std::move(made.error()));
    }
    canceller_ = std::move(*made);
  }
  // Cleaned aside first: what a failing engine wrote is not to be trusted, and the frame must
  // then go on as it was.
  if (auto done = canceller_->process(far, near, cleaned_); !done) {
    canceller_.reset();
    given_up_ = true;
    return done;
  }
  std::copy(cleaned_.begin(), cleaned_.end(), near.begin());
  return {};
}

}  // namespace talko
