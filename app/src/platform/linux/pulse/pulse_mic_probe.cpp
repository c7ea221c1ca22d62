#include "platform/linux/pulse/pulse_mic_probe.hpp"

#include "platform/linux/pulse/pulse_introspect.hpp"

namespace talko::pulse {

MicSetup mic_setup_for(const std::string& source, const pa_sample_spec& sample_spec) {
  if (!pa_sample_spec_valid(&sample_spec)) return MicSetup{source, OUTPUT_RATE, 1, SampleFormat::kFloat32};
  SampleFormat format = SampleFormat::kUnsupported;
  if (sample_spec.format == PA_SAMPLE_FLOAT32NE) format = SampleFormat::kFloat32;
  if (sample_spec.format == PA_SAMPLE_S16NE) format = SampleFormat::kSigned16;
  return MicSetup{source, sample_spec.rate, sample_spec.channels, format};
}

MicSetup probe_default_mic(const std::string& server, Clock::time_point deadline) {
  const MicSetup none{};
  auto connection = PulseConnection::connect(server, deadline, {});
  if (!connection) return none;
  PulseConnection& conn = **connection;
  const auto defaults = query_defaults(conn, deadline);
  if (!defaults || defaults->default_source.empty()) return none;
  const std::string& source = defaults->default_source;
  const auto facts = query_source(conn, source, deadline);
  if (!facts) {
    // A default that names no source (WirePlumber may name one before its device exists) is no
    // microphone; one that comes later is attached then. A server too slow to answer keeps the
    // source, asked for the format the mixer takes as is.
    if (facts.error() == LookupFailure::kNotFound) return none;
    return MicSetup{source, OUTPUT_RATE, 1, SampleFormat::kFloat32};
  }
  // Any output's monitor records what the computer plays (a second time, or another output's
  // sound), never what the user says: PipeWire makes one the default source when there is no
  // microphone.
  if (facts->is_monitor) return none;
  return mic_setup_for(source, facts->sample_spec);
}

}  // namespace talko::pulse
