/*
 * Finds the microphone a recording should use and the format to open it in. The probe makes its
 * own connection, asks the server for its default source and sink, then asks about that source by
 * name. Each answer is written by a libpulse callback into a struct on the probe's stack while the
 * probe waits for `done`. The second question needs the first one's answer, so they run in
 * sequence under a single deadline.
 */
#include "platform/linux/pulse_mic_probe.hpp"

#include <optional>

namespace talko::pulse {
namespace {

// One introspection request in flight. Destroying it cancels the request, so its callback can
// never touch an answer that has gone out of scope.
class PendingOperation {
 public:
  PendingOperation(PulseConnection& connection, pa_operation* op) : connection_(connection), op_(op) {}
  ~PendingOperation() {
    if (!op_) return;
    PulseConnection::Lock lock(connection_);
    // Only a request still in flight has a callback to hold back; a finished one just gives up its
    // reference.
    if (pa_operation_get_state(op_) == PA_OPERATION_RUNNING) pa_operation_cancel(op_);
    pa_operation_unref(op_);
  }
  PendingOperation(const PendingOperation&) = delete;
  PendingOperation& operator=(const PendingOperation&) = delete;
  explicit operator bool() const { return op_ != nullptr; }

 private:
  PulseConnection& connection_;
  pa_operation* op_;
};

struct ServerAnswer {
  explicit ServerAnswer(PulseConnection& c) : connection(&c) {}
  PulseConnection* connection;
  bool done = false;  // under the connection's record lock, like the fields below
  std::string default_source;
  std::string default_sink;
};

struct SourceAnswer {
  explicit SourceAnswer(PulseConnection& c) : connection(&c) {}
  PulseConnection* connection;
  bool done = false;
  std::optional<pa_sample_spec> sample_spec;
  std::string monitor_of_sink;  // empty unless it is a monitor
};

void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  auto* answer = static_cast<ServerAnswer*>(userdata);
  // An exception must not unwind through libpulse's C frames. If copying a name throws, `done`
  // stays false and the wait does not end as kReady.
  try {
    answer->connection->record([&] {
      if (info && info->default_source_name) answer->default_source = info->default_source_name;
      if (info && info->default_sink_name) answer->default_sink = info->default_sink_name;
      answer->done = true;
    });
  } catch (...) {
  }
}

void on_source_info(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  auto* answer = static_cast<SourceAnswer*>(userdata);
  try {
    answer->connection->record([&] {
      // libpulse calls once per source found, then once more with a nonzero `eol`: positive at the
      // list's end, negative on failure, such as an unknown name. Both finish the wait, and a
      // failure leaves `sample_spec` empty.
      if (eol != 0) {
        answer->done = true;
      } else if (info && !answer->sample_spec) {
        answer->sample_spec = info->sample_spec;
        if (info->monitor_of_sink != PA_INVALID_INDEX && info->monitor_of_sink_name) {
          answer->monitor_of_sink = info->monitor_of_sink_name;
        }
      }
    });
  } catch (...) {
  }
}

}  // namespace

// Keeps the device's own rate and channels when its spec is valid: native-endian 16-bit at 44100
// Hz in stereo gives kSigned16, 44100, 2. Another valid format, such as 24-bit, gives
// kUnsupported, which open_mic refuses. An invalid spec falls back to mono float at OUTPUT_RATE.
MicSetup mic_setup_for(const std::string& source, const pa_sample_spec& sample_spec) {
  if (!pa_sample_spec_valid(&sample_spec)) return MicSetup{source, OUTPUT_RATE, 1, SampleFormat::kFloat32};
  SampleFormat format = SampleFormat::kUnsupported;
  if (sample_spec.format == PA_SAMPLE_FLOAT32NE) format = SampleFormat::kFloat32;
  if (sample_spec.format == PA_SAMPLE_S16NE) format = SampleFormat::kSigned16;
  return MicSetup{source, sample_spec.rate, sample_spec.channels, format};
}

MicSetup probe_default_mic(const std::string& server, Clock::time_point deadline) {
  const MicSetup none{};
  // The deadline covers connecting and both questions together: of 3 seconds, a connection that
  // takes 1 leaves 2 for the rest.
  auto connection = PulseConnection::connect(server, deadline, {});
  if (!connection) return none;
  PulseConnection& conn = **connection;

  // Declared outside the block so that it outlives `op`, whose destructor ends the callback's
  // access to it.
  ServerAnswer server_answer(conn);
  {
    PendingOperation op(conn, [&] {
      // Held only while the request is issued; the lambda lets go of it before the wait, so the
      // loop can deliver the answer.
      PulseConnection::Lock lock(conn);
      return pa_context_get_server_info(conn.context(), on_server_info, &server_answer);
    }());
    if (!op) return none;
    if (conn.wait([&] { return server_answer.done; }, deadline, {}) != PulseConnection::WaitEnd::kReady) {
      return none;
    }
  }
  // The answer is complete and no callback writes it any more.
  if (server_answer.default_source.empty()) return none;
  const std::string& source = server_answer.default_source;

  SourceAnswer source_answer(conn);
  {
    PendingOperation op(conn, [&] {
      PulseConnection::Lock lock(conn);
      return pa_context_get_source_info_by_name(conn.context(), source.c_str(), on_source_info,
                                                &source_answer);
    }());
    if (!op ||
        conn.wait([&] { return source_answer.done; }, deadline, {}) != PulseConnection::WaitEnd::kReady) {
      // The name is already known, so the source is still offered, in a format the server can
      // convert to.
      return MicSetup{source, OUTPUT_RATE, 1, SampleFormat::kFloat32};
    }
  }
  // A default source that monitors the default sink carries the computer's own playback, so it is
  // not offered as a microphone. The monitor of a different sink passes this test.
  if (!source_answer.monitor_of_sink.empty() && source_answer.monitor_of_sink == server_answer.default_sink) {
    return none;
  }
  if (!source_answer.sample_spec) return MicSetup{source, OUTPUT_RATE, 1, SampleFormat::kFloat32};
  return mic_setup_for(source, *source_answer.sample_spec);
}

}  // namespace talko::pulse
