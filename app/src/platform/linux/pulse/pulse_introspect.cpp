/*
 * Turns libpulse's callback-style introspection into blocking calls that return a value or a
 * failure. Each query passes ask() a function that starts one request; libpulse's callback then
 * fills an Answer on the caller's stack through record_answer(), and ask() wakes when it is marked
 * done. The resolve functions chain these queries, feeding the name found by one into the next and
 * stopping at the first failure.
 */
#include "platform/linux/pulse/pulse_introspect.hpp"

#include <optional>

namespace talko::pulse {
namespace {

// One introspection request in flight. Destroying it cancels the request, so its callback can
// never touch an answer that has gone out of scope.
class PendingOperation {
 public:
  // Takes over the caller's reference to op, which is null when libpulse could not make the
  // request.
  PendingOperation(PulseConnection& connection, pa_operation* op) : connection_(connection), op_(op) {}
  ~PendingOperation() {
    if (!op_) return;
    PulseConnection::Lock lock(connection_);
    // Only a running operation has a callback still to come; a finished one just needs its
    // reference dropped.
    if (pa_operation_get_state(op_) == PA_OPERATION_RUNNING) pa_operation_cancel(op_);
    pa_operation_unref(op_);
  }
  // A copy would drop the same reference twice.
  PendingOperation(const PendingOperation&) = delete;
  PendingOperation& operator=(const PendingOperation&) = delete;
  explicit operator bool() const { return op_ != nullptr; }

 private:
  PulseConnection& connection_;
  pa_operation* op_;
};

// An answer filled on the loop thread under the connection's record lock.
template <class Value>
struct Answer {
  explicit Answer(PulseConnection& c) : connection(&c) {}
  PulseConnection* connection;
  // Kept apart from value: done with no value means the server answered and had nothing, which
  // ask() reports as kNotFound.
  bool done = false;
  std::optional<Value> value;
};

// Sends one request (start(context, userdata) under the loop's lock) and waits for its answer.
template <class Value, class Start>
Lookup<Value> ask(PulseConnection& conn, Start&& start, Clock::time_point deadline,
                  const std::stop_token& stop) {
  // Must be declared before op: locals are destroyed in reverse, so on a timeout or stop the
  // request is cancelled while the answer it points to still exists.
  Answer<Value> answer(conn);
  // The lambda runs at once, and its lock is released before the wait below, so the loop can get
  // on with the reply.
  PendingOperation op(conn, [&] {
    PulseConnection::Lock lock(conn);
    return start(conn.context(), &answer);
  }());
  if (!op) return std::unexpected(LookupFailure::kNoAnswer);  // not even sent: the connection is gone
  if (conn.wait([&] { return answer.done; }, deadline, stop) != PulseConnection::WaitEnd::kReady) {
    return std::unexpected(LookupFailure::kNoAnswer);
  }
  // Complete: no callback writes the answer any more.
  if (!answer.value) return std::unexpected(LookupFailure::kNotFound);
  return std::move(*answer.value);
}

// Runs on the loop thread; nothing may unwind into libpulse.
template <class Value, class Fill>
void record_answer(void* userdata, bool last, Fill&& fill) {
  auto* answer = static_cast<Answer<Value>*>(userdata);
  try {
    answer->connection->record([&] {
      // The first value wins, and fill is never called when last is set, so a fill may dereference
      // info that the caller has checked through last.
      if (!last && !answer->value) answer->value = fill();
      if (last) answer->done = true;
    });
  } catch (...) {
  }
}

}  // namespace

Lookup<ServerDefaults> query_defaults(PulseConnection& conn, Clock::time_point deadline,
                                      const std::stop_token& stop) {
  return ask<ServerDefaults>(
      conn,
      [](pa_context* c, void* userdata) {
        return pa_context_get_server_info(
            c,
            [](pa_context*, const pa_server_info* info, void* u) {
              // Server info comes in a single callback with no end marker, so the value is stored
              // first and a second call marks it done. The other order would let the waiter see a
              // finished answer with no value.
              record_answer<ServerDefaults>(u, false, [info] {
                ServerDefaults d;
                if (info && info->default_sink_name) d.default_sink = info->default_sink_name;
                if (info && info->default_source_name) d.default_source = info->default_source_name;
                if (info && info->server_name) d.server_name = info->server_name;
                return d;
              });
              // This fill never runs, since last is true; it only completes the call.
              record_answer<ServerDefaults>(u, true, [] { return ServerDefaults{}; });
            },
            userdata);
      },
      deadline, stop);
}

Lookup<SourceFacts> query_source(PulseConnection& conn, const std::string& source, Clock::time_point deadline,
                                 const std::stop_token& stop) {
  return ask<SourceFacts>(
      conn,
      [&source](pa_context* c, void* userdata) {
        return pa_context_get_source_info_by_name(
            c, source.c_str(),
            [](pa_context*, const pa_source_info* info, int eol, void* u) {
              // A source that exists gives one call with eol 0, which stores the facts, then one
              // with eol 1, which sets done. An unknown name gives a single call with negative
              // eol: done without a value, hence kNotFound.
              record_answer<SourceFacts>(u, eol != 0 || !info, [info] {
                // An ordinary input has PA_INVALID_INDEX here; a monitor has the index of its
                // sink.
                return SourceFacts{info->sample_spec, info->monitor_of_sink != PA_INVALID_INDEX};
              });
            },
            userdata);
      },
      deadline, stop);
}

Lookup<std::string> query_monitor_of_sink(PulseConnection& conn, const std::string& sink,
                                          Clock::time_point deadline, const std::stop_token& stop) {
  auto monitor = ask<std::string>(
      conn,
      [&sink](pa_context* c, void* userdata) {
        return pa_context_get_sink_info_by_name(
            c, sink.c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* u) {
              record_answer<std::string>(u, eol != 0 || !info, [info] {
                return std::string(info->monitor_source_name ? info->monitor_source_name : "");
              });
            },
            userdata);
      },
      deadline, stop);
  // The callback turns a null monitor name into an empty string, which becomes a failure here so
  // that callers never get an empty name.
  if (monitor && monitor->empty()) return std::unexpected(LookupFailure::kNotFound);
  return monitor;
}

Lookup<std::string> resolve_default_monitor(PulseConnection& conn, Clock::time_point deadline,
                                            const std::stop_token& stop) {
  // The deadline is a point in time, so all three questions share it rather than each getting a
  // fresh allowance.
  const auto defaults = query_defaults(conn, deadline, stop);
  if (!defaults) return std::unexpected(defaults.error());
  if (defaults->default_sink.empty()) return std::unexpected(LookupFailure::kNotFound);
  auto monitor = query_monitor_of_sink(conn, defaults->default_sink, deadline, stop);
  if (!monitor) return monitor;
  const auto facts = query_source(conn, *monitor, deadline, stop);
  if (!facts) return std::unexpected(facts.error());
  if (!facts->is_monitor) return std::unexpected(LookupFailure::kNotFound);
  return monitor;
}

Lookup<std::string> resolve_default_input(PulseConnection& conn, Clock::time_point deadline,
                                          const std::stop_token& stop) {
  const auto defaults = query_defaults(conn, deadline, stop);
  if (!defaults) return std::unexpected(defaults.error());
  if (defaults->default_source.empty()) return std::unexpected(LookupFailure::kNotFound);
  const auto facts = query_source(conn, defaults->default_source, deadline, stop);
  if (!facts) return std::unexpected(facts.error());
  // The reverse of the check in resolve_default_monitor: here a monitor is the wrong kind of
  // source.
  if (facts->is_monitor) return std::unexpected(LookupFailure::kNotFound);
  return defaults->default_source;
}

}  // namespace talko::pulse
