#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "recording/sample_buffer.hpp"
#include "recording/stop_signal.hpp"

namespace talko {

// One running recording. Held only by the recording slot of AppState.
//
// Released without finish_capture (only when the process exits) it detaches its threads: they
// keep capturing until the process ends, and must never turn the exit into a crash.
struct RecHandle {
  std::shared_ptr<StopSignal> stop;
  std::shared_ptr<SampleBuffer> mic_buf;  // interleaved, mic_channels per frame, at mic_rate
  std::shared_ptr<SampleBuffer> sys_buf;  // mono at OUTPUT_RATE
  std::uint32_t mic_rate = 48000;
  std::uint16_t mic_channels = 1;
  std::vector<std::thread> threads;  // microphone thread first, then system audio

  RecHandle() = default;
  RecHandle(RecHandle&&) = default;
  RecHandle& operator=(RecHandle&&) = delete;
  ~RecHandle() {
    for (auto& t : threads) {
      if (t.joinable()) t.detach();
    }
  }
};

}  // namespace talko
