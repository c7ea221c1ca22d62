#pragma once

#include <expected>
#include <string>

#include "recording/audio_backend.hpp"
#include "recording/captured_audio.hpp"
#include "recording/rec_handle.hpp"

namespace talko {

// Chooses the microphone, then starts the microphone thread and the system-audio thread, and
// answers as soon as both exist. A source that cannot be opened only leaves its buffer empty.
// The only failure is a thread the system refuses to create: then no handle is returned and a
// thread already started for this attempt has been told to stop. The backend must outlive the
// recording. Called with the recording slot's lock held.
std::expected<RecHandle, std::string> start_capture(AudioBackend& backend);

// Sets the stop flag, joins the microphone thread then the system-audio thread, and hands back
// what both captured. A thread that already ended is joined at once. Called with the recording
// slot's lock held.
CapturedAudio finish_capture(RecHandle handle);

}  // namespace talko
