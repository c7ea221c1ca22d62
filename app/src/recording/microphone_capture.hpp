#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "recording/audio_backend.hpp"
#include "recording/capture_thread.hpp"
#include "recording/sample_buffer.hpp"
#include "recording/source_monitor.hpp"
#include "recording/stop_signal.hpp"
#include "recording/timed_source.hpp"

namespace talko {

// The default source and its own sample format, rate and channels, on the calling thread. A native format the
// recording cannot take as is becomes float32 at the same rate and channels (the sound server
// converts); no device, or an unusable rate or channel count, gives 48000 Hz, 1 channel, float32.
MicSetup select_mic(AudioBackend& backend);

// The audio handler for one stream format: each block is cut to whole frames of `channels`
// samples, converted by the format's rule and appended to mic_buf under one lock. The largest
// magnitude among the converted samples goes to `monitor` (if any) once per block. Null for a
// format that is not captured. Never throws: a block that cannot be stored is dropped.
MicBlockHandler make_mic_handler(SampleFormat format, std::uint16_t channels,
                                 std::shared_ptr<SampleBuffer> mic_buf,
                                 std::shared_ptr<SourceMonitor> monitor = nullptr);

// Starts the microphone thread: it opens the stream, lets the handler fill mic_buf on the
// recording's timeline (gaps become silence of their length, see TimedSource), writes one line
// per runtime error or device event ("mic stream error: ", "mic switched to ", ...), and
// releases the stream once `stop` is set, ending the buffer at the stop's time. `monitor` learns
// the levels, that there is no microphone (no device, or the stream cannot be opened), and that
// the device was lost or another one attached (the stream's events). Without a device at the
// start, or without a sound server, the stream waits for a microphone to become the default;
// the buffer stays empty until it delivers, and then holds silence from the recording's start
// up to it. A stream that cannot be opened at all writes "mic stream error: <reason>".
// Throws std::system_error only when the thread itself cannot be created.
CaptureThread spawn_mic(AudioBackend& backend, MicSetup setup, std::shared_ptr<SampleBuffer> mic_buf,
                        std::shared_ptr<SourceMonitor> monitor, std::shared_ptr<StopSignal> stop,
                        const ThreadLauncher& launch, std::optional<RecordingTimebase> timebase);

}  // namespace talko
