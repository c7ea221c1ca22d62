#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "recording/capture_thread.hpp"
#include "recording/sample_buffer.hpp"
#include "recording/source_monitor.hpp"
#include "recording/stop_signal.hpp"

namespace talko {

// The capture half of one running recording: the stop flag, the two sample buffers and the two
// capture threads. Owned by its Recording.
//
// Released without finish_capture (only when the process exits) it neither sets `stop` nor
// waits: each CaptureThread detaches its thread, which keeps capturing until the process ends
// instead of turning the exit into a crash.
struct RecHandle {
  std::shared_ptr<StopSignal> stop;
  std::shared_ptr<SampleBuffer> mic_buf;  // interleaved, mic_channels per frame, at mic_rate
  std::shared_ptr<SampleBuffer> sys_buf;  // mono at OUTPUT_RATE
  // Live level and state of each source, fed by the same handlers and threads as the buffers.
  std::shared_ptr<SourceMonitor> mic_monitor;
  std::shared_ptr<SourceMonitor> sys_monitor;
  std::uint32_t mic_rate = 48000;
  std::uint16_t mic_channels = 1;
  MonotonicClock::time_point started{};  // the recording's start on the backend's clock
  std::vector<CaptureThread> threads;    // microphone thread first, then system audio
};

}  // namespace talko
