#pragma once

#include <string>

#include "platform/linux/pulse/pulse_connection.hpp"
#include "recording/audio_backend.hpp"

namespace talko::pulse {

// Asks the sound server for its default source and that source's own sample format, rate and
// channel count as the device has them; float32 and s16 as they are, any other sample format
// reported as SampleFormat::kUnsupported. No server, no default source, or a default source
// that is the monitor of any output (it records what the computer plays, not the user) gives no
// device. A source whose format cannot be read within the deadline keeps its
// name with 48000 Hz, 1 channel, float32.
MicSetup probe_default_mic(const std::string& server, Clock::time_point deadline);

// The MicSetup for one source's sample format, rate and channels (the part of the probe that needs no
// server).
MicSetup mic_setup_for(const std::string& source, const pa_sample_spec& sample_spec);

}  // namespace talko::pulse
