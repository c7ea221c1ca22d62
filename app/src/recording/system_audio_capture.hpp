#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <thread>

#include "recording/audio_backend.hpp"
#include "recording/sample_buffer.hpp"
#include "recording/stop_signal.hpp"

namespace talko {

// Folds one block of interleaved frames to mono (samples summed in channel order, divided by
// the channel count) and appends it under one lock. A trailing partial frame is dropped; no
// channels appends nothing and takes no lock.
void append_system_block(SampleBuffer& sys_buf, std::span<const float> interleaved, std::uint16_t channels);

// Starts the system-audio thread. Throws std::system_error only when the thread itself cannot
// be created.
std::thread spawn_system(AudioBackend& backend, std::shared_ptr<SampleBuffer> sys_buf,
                         std::shared_ptr<StopSignal> stop);

}  // namespace talko
