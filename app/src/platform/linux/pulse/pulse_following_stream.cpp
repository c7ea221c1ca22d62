#include "platform/linux/pulse/pulse_following_stream.hpp"

#include <system_error>

#include "platform/linux/pulse/pulse_introspect.hpp"

namespace talko::pulse {
namespace {

// Sleeps for `interval` or until the stop.
void pause(std::chrono::milliseconds interval, const std::stop_token& stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, interval, [] { return false; });
}

}  // namespace

FollowingRecordStream::FollowingRecordStream(FollowRequest request) : request_(std::move(request)) {}

std::expected<std::unique_ptr<FollowingRecordStream>, OpenFailure> FollowingRecordStream::open(
    FollowRequest request, Clock::time_point deadline, const std::stop_token& stop) {
  std::unique_ptr<FollowingRecordStream> self(new FollowingRecordStream(std::move(request)));
  if (auto failure = self->connect(deadline, stop)) {
    if (failure->stopped) return nullptr;
    return std::unexpected(*failure);
  }
  std::string first = self->request_.record.source;
  if (first.empty()) {
    auto resolved = self->resolve(deadline, stop);
    if (stop.stop_requested()) return nullptr;
    if (resolved) {
      first = *resolved;
      if (self->request_.wait_for_device) self->announce(SourceEventKind::kSwitched, first);
    } else if (!self->request_.wait_for_device) {
      return std::unexpected(OpenFailure{
          pulse_error(resolved.error() == LookupFailure::kNoAnswer ? PA_ERR_TIMEOUT : PA_ERR_NOENTITY)});
    } else {
      // Nothing to record yet; the follower attaches the device that comes. Already known to
      // the recording as missing, so no loss is reported.
      self->lost_ = true;
    }
  }
  if (first.empty()) {
    // Waiting for a device.
  } else if (auto failure = self->open_on(first, self->request_.record.flags, deadline, stop)) {
    if (failure->stopped) return nullptr;
    return std::unexpected(*failure);
  }
  try {
    self->thread_ = std::thread([s = self.get()] { s->follow(); });
  } catch (const std::system_error& e) {
    return std::unexpected(OpenFailure{e.what()});
  }
  return self;
}

FollowingRecordStream::~FollowingRecordStream() {
  stop_.request_stop();
  if (thread_.joinable()) thread_.join();
  // Streams before their connection: the stream's teardown takes the connection's lock.
  stream_.reset();
  conn_.reset();
}

std::optional<OpenFailure> FollowingRecordStream::connect(Clock::time_point deadline,
                                                          const std::stop_token& stop) {
  auto fresh = PulseConnection::connect(request_.server, deadline, stop, request_.take_in_every);
  if (!fresh) return fresh.error();
  conn_ = std::move(*fresh);
  if (conn_->reads_in_rounds()) {
    // Rounds only on PulseAudio. pipewire-pulse already sends a record stream's sound once per
    // graph cycle, so rounds save nothing there (capture_bench: 0.37 % of a core either way),
    // and its cycles of two fragments made a round's blocks, dated on from the round's first,
    // swing ±30 ms against their capture for tenths of a second: long enough for the timeline
    // to move the source and move it back, every couple of seconds. A server that does not say
    // what it is gets no rounds either.
    const auto defaults = query_defaults(*conn_, deadline, stop);
    if (!defaults || defaults->server_name.find("PipeWire") != std::string::npos) {
      PulseConnection::Lock lock(*conn_);
      conn_->take_in_as_it_comes();
    }
  }
  watch_ = std::make_unique<Watch>();
  watch_->conn = conn_.get();
  PulseConnection::Lock lock(*conn_);
  pa_context_set_subscribe_callback(conn_->context(), on_subscription, watch_.get());
  // Default changes come as server events, vanished and new devices as sink and source events.
  const auto mask = static_cast<pa_subscription_mask_t>(
      PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE);
  if (pa_operation* op = pa_context_subscribe(conn_->context(), mask, nullptr, nullptr))
    pa_operation_unref(op);
  return std::nullopt;
}

void FollowingRecordStream::on_subscription(pa_context*, pa_subscription_event_type_t type, std::uint32_t,
                                            void* userdata) {
  auto* watch = static_cast<Watch*>(userdata);
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  // A device's own changes (volume, running or idle) do not move the defaults.
  if (facility != PA_SUBSCRIPTION_EVENT_SERVER && kind == PA_SUBSCRIPTION_EVENT_CHANGE) return;
  try {
    watch->conn->record([watch] { ++watch->changes; });
  } catch (...) {
  }
}

Lookup<std::string> FollowingRecordStream::resolve(Clock::time_point deadline, const std::stop_token& stop) {
  if (request_.target == FollowTarget::kDefaultInput) return resolve_default_input(*conn_, deadline, stop);
  return resolve_default_monitor(*conn_, deadline, stop);
}

std::optional<OpenFailure> FollowingRecordStream::open_on(const std::string& device, pa_stream_flags_t flags,
                                                          Clock::time_point deadline,
                                                          const std::stop_token& stop) {
  RecordRequest r;
  r.source = device;
  r.sample_spec = request_.record.sample_spec;
  r.flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
  r.stream_name = request_.record.stream_name;
  r.fragment_usec = request_.record.fragment_usec;
  r.on_data = [this](std::span<const std::byte> block, Clock::time_point captured) {
    deliver(block, captured);
  };
  r.bound_to_source = true;
  // A failure is this stream's own to handle (it opens the next device); anything else is passed
  // on as it came.
  r.on_trouble = [watch = watch_.get(), pass_on = request_.record.on_trouble](StreamTrouble trouble,
                                                                              const std::string& what) {
    if (trouble != StreamTrouble::kFailed) {
      if (pass_on) pass_on(trouble, what);
      return;
    }
    watch->conn->record([&] {
      watch->stream_failed = true;
      watch->failure_reason = what;
    });
  };
  auto stream = PulseRecordStream::open(conn_, std::move(r), deadline, stop);
  if (!stream) return stream.error();
  if (!*stream) return OpenFailure{{}, true};
  stream_ = std::move(*stream);
  device_ = device;
  return std::nullopt;
}

void FollowingRecordStream::deliver(std::span<const std::byte> block, Clock::time_point captured) {
  std::lock_guard lock(delivery_mutex_);
  flush_pending_event();
  request_.record.on_data(block, captured);
}

void FollowingRecordStream::flush_pending_event() {
  if (!pending_event_) return;
  const SourceEvent event = std::move(*pending_event_);
  pending_event_.reset();
  if (request_.on_event) request_.on_event(event);
}

void FollowingRecordStream::announce(SourceEventKind kind, const std::string& device) {
  std::lock_guard lock(delivery_mutex_);
  pending_event_ = SourceEvent{request_.source, kind, device};
}

void FollowingRecordStream::report_lost(const std::string& reason) {
  if (lost_) return;
  lost_ = true;
  std::lock_guard lock(delivery_mutex_);
  pending_event_.reset();
  if (request_.on_event) request_.on_event(SourceEvent{request_.source, SourceEventKind::kLost, reason});
}

void FollowingRecordStream::drop_stream() {
  stream_.reset();
  device_.clear();
}

void FollowingRecordStream::follow() noexcept {
  std::uint64_t seen = 0;
  auto next_check = Clock::now() + (stream_ ? kRecheckInterval : kLostRecheckInterval);
  while (!stop_.stop_requested()) {
    try {
      follow_once(seen, next_check);
    } catch (...) {
      // Out of memory inside a step: try again after a pause rather than end the recording.
      pause(kRetryInterval, stop_.get_token());
    }
  }
  drop_stream();
  conn_.reset();
}

void FollowingRecordStream::follow_once(std::uint64_t& seen, Clock::time_point& next_check) {
  const std::stop_token stop = stop_.get_token();
  if (!conn_ || conn_->broken()) {
    std::string reason = pulse_error(PA_ERR_CONNECTIONTERMINATED);
    if (conn_)
      conn_->record([&] {
        if (watch_->stream_failed && !watch_->failure_reason.empty()) reason = watch_->failure_reason;
      });
    drop_stream();
    report_lost(reason);
    conn_.reset();
    watch_.reset();
    if (connect(Clock::now() + kServerLimit, stop)) {
      pause(kRetryInterval, stop);
      return;
    }
    reconnected_ = true;
    seen = ~std::uint64_t{0};  // look at the defaults at once
  }

  bool failed = false;
  std::string reason;
  const auto end =
      conn_->wait([&] { return watch_->changes != seen || watch_->stream_failed; }, next_check, stop);
  if (end == PulseConnection::WaitEnd::kStopped || end == PulseConnection::WaitEnd::kBroken) return;
  conn_->record([&] {
    seen = watch_->changes;
    failed = watch_->stream_failed;
    reason = watch_->failure_reason;
    watch_->stream_failed = false;
  });
  if (failed && stream_) {
    drop_stream();
    report_lost(reason);
  }

  const auto target = resolve(Clock::now() + kServerLimit, stop);
  if (stop.stop_requested()) return;
  if (!target) {
    // Unanswered: keep whatever runs, and ask again at the next check.
    if (target.error() == LookupFailure::kNotFound && stream_) {
      drop_stream();
      report_lost(pulse_error(PA_ERR_NOENTITY));
    }
  } else if (!stream_ || *target != device_) {
    drop_stream();
    announce(reconnected_ ? SourceEventKind::kReconnected : SourceEventKind::kSwitched, *target);
    // The first device's channel order was its own; another device's channels are converted
    // by the server to the recording's layout.
    if (auto failure = open_on(*target, PA_STREAM_NOFLAGS, Clock::now() + kServerLimit, stop)) {
      {
        std::lock_guard lock(delivery_mutex_);
        pending_event_.reset();
      }
      if (!failure->stopped) report_lost(failure->reason);
    } else {
      lost_ = false;
      reconnected_ = false;
      std::lock_guard lock(delivery_mutex_);
      flush_pending_event();
    }
  }
  next_check = Clock::now() + (stream_ ? kRecheckInterval : kLostRecheckInterval);
}

}  // namespace talko::pulse
