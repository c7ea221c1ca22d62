#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "recording/bleed_detector.hpp"
#include "recording/echo_canceller.hpp"

namespace talko {

// kNone: the microphone passes untouched. kCancelled: bleed was found and the speakers' echo is
// being removed from the microphone, to the end of the recording.
enum class EchoState { kNone, kCancelled };

// "none", "cancelled": the names the page knows.
std::string_view echo_state_name(EchoState state) noexcept;

// Makes the engine once bleed is found, for the acoustic lag the detector measured.
using EchoCancellerFactory =
    std::function<std::expected<std::unique_ptr<EchoCanceller>, std::string>(double lag_ms)>;

// The microphone's echo handling on the mixer's path, one 10 ms frame at a time: the bleed
// detector watches every frame; until it finds bleed the microphone frame is left exactly as it
// is; from then on the canceller cleans it.
class EchoStage {
 public:
  static constexpr std::size_t kFrameSamples = EchoCanceller::kFrameSamples;

  explicit EchoStage(EchoCancellerFactory make_canceller);

  // far and near are the system audio and the microphone at the same timeline position. near is
  // cleaned in place while cancelling. An engine that cannot be made or fails leaves near as it
  // was and the stage passing the microphone through from then on; the error says why, once.
  std::expected<void, std::string> process(std::span<const float, kFrameSamples> far,
                                           std::span<float, kFrameSamples> near);

  EchoState state() const { return canceller_ ? EchoState::kCancelled : EchoState::kNone; }
  const std::optional<Bleed>& bleed() const { return detector_.bleed(); }

 private:
  EchoCancellerFactory make_canceller_;
  BleedDetector detector_;
  std::unique_ptr<EchoCanceller> canceller_;
  std::array<float, kFrameSamples> cleaned_{};
  bool given_up_ = false;
};

}  // namespace talko
