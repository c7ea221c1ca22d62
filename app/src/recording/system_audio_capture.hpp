#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "recording/audio_backend.hpp"
#include "recording/capture_thread.hpp"
#include "recording/sample_buffer.hpp"
#include "recording/source_monitor.hpp"
#include "recording/stop_signal.hpp"
#include "recording/timed_source.hpp"

namespace talko {

// Folds one block of interleaved frames to mono and appends it under one lock: per frame, a
// float sum starting at 0.0 adds the channels in order and is divided by the channel count.
// A trailing partial frame is dropped (the shortest channel decides); no channels, or no whole
// frame, appends nothing and takes no lock. The largest magnitude among the folded samples (what
// the recording holds) goes to `monitor` (if any) once per block. Never throws: a block that
// cannot be stored is dropped.
void append_system_block(SampleBuffer& sys_buf, std::span<const float> interleaved, std::uint16_t channels,
                         SourceMonitor* monitor = nullptr);

// Starts the system-audio thread: it opens the capture of what the computer plays, lets the
// handler fill sys_buf on the recording's timeline (as spawn_mic), writes one line per device
// event, and releases it once `stop` is set. A capture with nothing to record at the start (no
// server yet) writes "не удалось запустить захват системного звука (<the sound server's
// reason>)" to standard error and waits for it, `monitor` counting it as missing meanwhile; one
// that cannot start at all writes the same line and ends. Throws std::system_error only when the
// thread cannot be created.
CaptureThread spawn_system(AudioBackend& backend, std::shared_ptr<SampleBuffer> sys_buf,
                           std::shared_ptr<SourceMonitor> monitor, std::shared_ptr<StopSignal> stop,
                           const ThreadLauncher& launch, std::optional<RecordingTimebase> timebase);

}  // namespace talko
