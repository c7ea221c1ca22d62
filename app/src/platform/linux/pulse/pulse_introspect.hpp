#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>

#include "platform/linux/pulse/pulse_connection.hpp"

namespace talko::pulse {

// Questions to the sound server about its devices, each one request and one wait on the
// owner's thread (never the loop's), ending at the deadline or the stop.

// Why a question has no value: the server did not answer (in time, or at all: the connection
// broke, or the stop came first), or it answered that there is no such thing. A busy or
// stalled server is the first, and says nothing about the devices.
enum class LookupFailure : std::uint8_t { kNoAnswer, kNotFound };
template <class Value>
using Lookup = std::expected<Value, LookupFailure>;

struct ServerDefaults {
  std::string default_sink;    // empty when the server has none
  std::string default_source;  // empty when the server has none
  std::string server_name;     // "pulseaudio", or "PulseAudio (on PipeWire 0.3.65)" from pipewire-pulse
};
Lookup<ServerDefaults> query_defaults(PulseConnection& conn, Clock::time_point deadline,
                                      const std::stop_token& stop = {});

struct SourceFacts {
  pa_sample_spec sample_spec{};
  bool is_monitor = false;  // the monitor of an output: what the computer plays, not an input
};
Lookup<SourceFacts> query_source(PulseConnection& conn, const std::string& source, Clock::time_point deadline,
                                 const std::stop_token& stop = {});

// The name of a sink's monitor source; kNotFound when the sink does not exist or has none.
Lookup<std::string> query_monitor_of_sink(PulseConnection& conn, const std::string& sink,
                                          Clock::time_point deadline, const std::stop_token& stop = {});

// What the computer plays: the monitor of the server's current default sink, named explicitly
// and checked to be a monitor (the alias "@DEFAULT_MONITOR@" is not resolved by pipewire-pulse,
// which records the default source, the microphone, instead). kNotFound: no default sink, or it
// has no monitor.
Lookup<std::string> resolve_default_monitor(PulseConnection& conn, Clock::time_point deadline,
                                            const std::stop_token& stop = {});

// The microphone: the server's default source, unless it is the monitor of an output (then, as
// with no default source, kNotFound).
Lookup<std::string> resolve_default_input(PulseConnection& conn, Clock::time_point deadline,
                                          const std::stop_token& stop = {});

}  // namespace talko::pulse
