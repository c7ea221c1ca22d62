#pragma once

#include <memory>
#include <thread>

#include "recording/audio_backend.hpp"
#include "recording/sample_buffer.hpp"
#include "recording/stop_signal.hpp"

namespace talko {

// The default source and its own sample spec (see AudioBackend::select_mic).
MicSetup select_mic(AudioBackend& backend);

// Starts the microphone thread: it opens the stream, appends every block converted to floats,
// writes one "mic stream error: " line per runtime error, and releases the stream once `stop`
// is set. Throws std::system_error only when the thread itself cannot be created.
std::thread spawn_mic(AudioBackend& backend, MicSetup setup, std::shared_ptr<SampleBuffer> mic_buf,
                      std::shared_ptr<StopSignal> stop);

}  // namespace talko
