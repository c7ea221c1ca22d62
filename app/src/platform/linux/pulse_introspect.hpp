#pragma once

#include <pulse/pulseaudio.h>

#include <optional>
#include <stop_token>
#include <string>

#include "platform/linux/pulse_connection.hpp"

namespace talko::pulse {

// Questions to the sound server about its devices, each one request and one wait on the
// owner's thread (never the loop's), ending at the deadline or the stop. No answer: nullopt.

struct ServerDefaults {
  std::string default_sink;    // empty when the server has none
  std::string default_source;  // empty when the server has none
};
std::optional<ServerDefaults> query_defaults(PulseConnection& conn, Clock::time_point deadline,
                                             const std::stop_token& stop = {});

struct SourceFacts {
  pa_sample_spec sample_spec{};
  bool is_monitor = false;  // the monitor of an output: what the computer plays, not an input
};
// nullopt also when the source does not exist.
std::optional<SourceFacts> query_source(PulseConnection& conn, const std::string& source,
                                        Clock::time_point deadline, const std::stop_token& stop = {});

// The name of a sink's monitor source; nullopt when the sink does not exist or has none.
std::optional<std::string> query_monitor_of_sink(PulseConnection& conn, const std::string& sink,
                                                 Clock::time_point deadline,
                                                 const std::stop_token& stop = {});

// What the computer plays: the monitor of the server's current default sink, named explicitly
// and checked to be a monitor (the alias "@DEFAULT_MONITOR@" is not resolved by pipewire-pulse,
// which records the default source, the microphone, instead). nullopt: no default sink, or it
// has no monitor.
std::optional<std::string> resolve_default_monitor(PulseConnection& conn, Clock::time_point deadline,
                                                   const std::stop_token& stop = {});

// The microphone: the server's default source, unless it is the monitor of an output (then, as
// with no default source, nullopt).
std::optional<std::string> resolve_default_input(PulseConnection& conn, Clock::time_point deadline,
                                                 const std::stop_token& stop = {});

}  // namespace talko::pulse
