#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "recording/audio_backend.hpp"
#include "recording/capture_handle.hpp"
#include "recording/capture_thread.hpp"
#include "recording/captured_audio.hpp"
#include "recording/recording_error.hpp"

namespace talko {

// How long finish_capture waits for the capture threads to wind down (normally a few
// milliseconds) before it leaves a stuck one behind and hands back what was captured.
inline constexpr std::chrono::seconds kCaptureThreadEndLimit{2};

// Chooses the microphone on the calling thread, then starts the microphone thread and the
// system-audio thread, and answers as soon as both exist. A source that cannot be opened only
// leaves its buffer empty. The only failure is a thread the system refuses to create: then no
// handle is returned, and a thread already started for this attempt has been told to stop and
// has ended. It may wait on the sound server, so callers hold no lock of theirs across it
// (the slot is claimed, not locked, while a recording starts). The backend must outlive the
// recording (in the application it lives until the process ends).
// The recording starts on the backend's clock (RecHandle::started), which the sources' timelines
// and monitors read.
std::expected<RecHandle, RecordingError> start_capture(AudioBackend& backend,
                                                       const ThreadLauncher& launch = CaptureThread::launch);

// Sets the stop flag, joins the microphone thread then the system-audio thread, and hands back
// what both captured. A thread that already ended is joined at once. A thread that has not ended
// within kCaptureThreadEndLimit (a sound server stuck in a call) is left behind, so a stop can
// never hang. Called with the recording slot's lock held.
CapturedAudio finish_capture(RecHandle handle);

}  // namespace talko
