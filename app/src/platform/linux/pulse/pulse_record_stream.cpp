#include "platform/linux/pulse/pulse_record_stream.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace talko::pulse {

PulseRecordStream::PulseRecordStream(std::shared_ptr<PulseConnection> connection, RecordRequest request)
    : connection_(std::move(connection)), request_(std::move(request)) {}

std::expected<std::unique_ptr<PulseRecordStream>, OpenFailure> PulseRecordStream::open(
    std::shared_ptr<PulseConnection> connection, RecordRequest request, Clock::time_point deadline,
    const std::stop_token& stop) {
  std::unique_ptr<PulseRecordStream> self(new PulseRecordStream(std::move(connection), std::move(request)));
  PulseConnection& conn = *self->connection_;
  using WaitEnd = PulseConnection::WaitEnd;
  // The lock is released before any return below: the teardown stops the loop's thread, which
  // could never finish while this thread holds the loop's lock.
  if (!self->start_connecting()) return std::unexpected(conn.failure(WaitEnd::kBroken));

  const WaitEnd end = conn.wait(
      [&self] { return self->state_ != PA_STREAM_UNCONNECTED && self->state_ != PA_STREAM_CREATING; },
      deadline, stop);
  if (end == WaitEnd::kStopped) return nullptr;
  if (end != WaitEnd::kReady) return std::unexpected(conn.failure(end));
  OpenFailure failure;
  bool ready = false;
  conn.record([&] {
    ready = self->state_ == PA_STREAM_READY;
    failure.reason = self->failure_reason_;
  });
  if (!ready) return std::unexpected(failure);
  return self;
}

bool PulseRecordStream::start_connecting() {
  PulseConnection::Lock lock(*connection_);
  const RecordRequest& r = request_;
  // libpulse has default layouts for up to eight channels only; beyond that, without a map of
  // our own, a many-channel microphone could not be opened at all.
  pa_channel_map map;
  pa_channel_map_init_extend(&map, r.sample_spec.channels, PA_CHANNEL_MAP_DEFAULT);
  stream_ = pa_stream_new(connection_->context(), r.stream_name, &r.sample_spec, &map);
  if (!stream_) return false;
  pa_stream_set_state_callback(stream_, on_state, this);
  pa_stream_set_read_callback(stream_, on_read, this);
  pa_stream_set_suspended_callback(stream_, on_suspended, this);
  pa_stream_set_moved_callback(stream_, on_moved, this);
  if (connection_->reads_in_rounds()) connection_->add_reader(this, [this] { return take_pending(); });

  pa_buffer_attr attr;
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(r.fragment_usec, &r.sample_spec));
  const auto flags = static_cast<pa_stream_flags_t>(r.flags | PA_STREAM_ADJUST_LATENCY);
  return pa_stream_connect_record(stream_, r.source.c_str(), &attr, flags) == 0;
}

// How long a stream's end waits for the loop to hand on what has come: a step of the loop,
// which never waits for the server; the bound only guards against a loop that cannot run.
constexpr std::chrono::milliseconds kTakeInLimit{200};

PulseRecordStream::~PulseRecordStream() {
  if (stream_) {
    if (connection_->reads_in_rounds()) connection_->take_in_now(Clock::now() + kTakeInLimit);
    PulseConnection::Lock lock(*connection_);
    connection_->remove_reader(this);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  connection_.reset();
}

void PulseRecordStream::report(StreamTrouble trouble, const std::string& what) {
  if (request_.on_trouble) request_.on_trouble(trouble, what);
}

void PulseRecordStream::on_state(pa_stream* s, void* userdata) {
  auto* self = static_cast<PulseRecordStream*>(userdata);
  try {
    const pa_stream_state_t state = pa_stream_get_state(s);
    // The reason is taken now: the context's last error may soon be the other stream's.
    std::string reason = state == PA_STREAM_FAILED ? pulse_error(pa_stream_get_context(s)) : std::string();
    self->connection_->record([&] {
      self->state_ = state;
      if (!reason.empty()) self->failure_reason_ = reason;
    });
    if (state == PA_STREAM_READY) {
      self->running_ = true;
    } else if (state == PA_STREAM_FAILED && self->running_) {
      // Once per stream: a failed stream never becomes ready again.
      self->running_ = false;
      self->report(StreamTrouble::kFailed, reason);
    }
  } catch (...) {
    // Nothing may unwind into libpulse.
  }
}

void PulseRecordStream::on_read(pa_stream*, std::size_t, void* userdata) {
  auto* self = static_cast<PulseRecordStream*>(userdata);
  if (self->connection_->reading_as_it_comes()) {
    // A round's first delivery (or every delivery, without rounds): anything of the round
    // before it was handed on when the round ended, so this is the front of the queue.
    self->drain();
  } else {
    self->pending_ = true;
  }
}

// The loop's round has ended and everything the server sent is queued here.
bool PulseRecordStream::take_pending() {
  if (!pending_) return false;
  pending_ = false;
  const std::optional<Clock::time_point> continues_at = std::exchange(round_continues_at_, std::nullopt);
  if (running_) drain(continues_at);
  return true;
}

// Hands on everything queued. Each block is dated by arrival (capture_time); with
// `continues_at` (the round's first delivery ended there), by continuity from it instead, when
// that is earlier: the round's later packets came at moments the loop did not watch, and the
// time they waited for the round's end is no part of their capture.
void PulseRecordStream::drain(std::optional<Clock::time_point> continues_at) {
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0) {
      if (!peek_failed_) {
        peek_failed_ = true;
        try {
          report(StreamTrouble::kFailed, pulse_error(pa_stream_get_context(stream_)));
        } catch (...) {
        }
      }
      return;
    }
    if (bytes == 0) return;  // nothing queued (data is null then too, and there is nothing to drop)
    Clock::time_point captured = capture_time(std::max(bytes, queued_bytes()));
    if (continues_at && *continues_at < captured) captured = *continues_at;
    const auto lasts = std::chrono::duration_cast<Clock::duration>(
        std::chrono::microseconds(pa_bytes_to_usec(bytes, &request_.sample_spec)));
    continues_at = captured + lasts;
    if (connection_->reading_as_it_comes()) round_continues_at_ = continues_at;
    if (!moved_) {
      try {
        if (data) {
          request_.on_data(std::span(static_cast<const std::byte*>(data), bytes), captured);
        } else {
          // A gap in the stream: silence of the same length keeps the two sources aligned.
          silence_.assign(bytes, std::byte{0});
          request_.on_data(silence_, captured);
        }
      } catch (...) {
        // The block is lost; it must still be dropped below, or the stream would stall on it.
      }
    }
    pa_stream_drop(stream_);
  }
}

// What the stream has received and not yet handed on, the fragment being peeked included; 0 when
// libpulse cannot say.
std::size_t PulseRecordStream::queued_bytes() const {
  const std::size_t queued = pa_stream_readable_size(stream_);
  return queued == static_cast<std::size_t>(-1) ? 0 : queued;
}

// Whatever is queued is taken to have ended as the read callback runs: the fragment at the front
// of `queued` bytes began that long ago. So a backlog on this side (the capture thread was late
// to run on a busy machine, a lump after a stall) lands over the time it covers, fragment after
// fragment, rather than every fragment of it seeming to have just been captured, which the
// timeline would take for a source running behind and then ahead. The server's own figure (the
// stream's latency) would count what waits in the server too, but on PulseAudio 16 it reads half
// a second long right after a restart, and with interpolated timing it counts down at the
// clock's own pace on a monitor stream just woken: either would move a source for the rest of
// the meeting. Arrival holds on both servers.
Clock::time_point PulseRecordStream::capture_time(std::size_t queued) const {
  return Clock::now() - std::chrono::microseconds(pa_bytes_to_usec(queued, &request_.sample_spec));
}

void PulseRecordStream::on_suspended(pa_stream* s, void* userdata) {
  auto* self = static_cast<PulseRecordStream*>(userdata);
  try {
    if (self->running_ && pa_stream_is_suspended(s) == 1)
      self->report(StreamTrouble::kSuspended, "source suspended");
  } catch (...) {
  }
}

void PulseRecordStream::on_moved(pa_stream*, void* userdata) {
  auto* self = static_cast<PulseRecordStream*>(userdata);
  try {
    if (!self->request_.bound_to_source || self->moved_) return;
    self->moved_ = true;
    self->report(StreamTrouble::kFailed, "the stream was moved to another source; its samples are ignored");
  } catch (...) {
  }
}

}  // namespace talko::pulse
