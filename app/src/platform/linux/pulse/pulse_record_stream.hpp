#pragma once

#include <pulse/pulseaudio.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/pulse/pulse_connection.hpp"
#include "recording/audio_backend.hpp"

namespace talko::pulse {

// What to record, and where the data goes.
// What can go wrong with a stream once it runs. kFailed: it delivers nothing more (its source
// vanished, the server went away, or a stream bound to its source was moved); told once.
// kSuspended: its source was suspended, and may resume.
enum class StreamTrouble : std::uint8_t { kFailed, kSuspended };

struct RecordRequest {
  std::string source;  // a source name
  pa_sample_spec sample_spec{};
  pa_stream_flags_t flags = PA_STREAM_NOFLAGS;
  const char* stream_name = "";
  pa_usec_t fragment_usec = 20'000;  // asked for with PA_STREAM_ADJUST_LATENCY
  // Loop thread: one block of whole frames, with the moment its first frame was captured; a gap
  // the server reports arrives as the same number of zero bytes, which is silence in every
  // format we record.
  std::function<void(std::span<const std::byte>, Clock::time_point captured)> on_data;
  // Loop thread: trouble once the stream ran, with the server's reason or what happened. Null:
  // nothing is reported.
  std::function<void(StreamTrouble, const std::string&)> on_trouble;
  // After a move to another source, deliver nothing more: the stream is bound to its device.
  bool bound_to_source = false;
};

// One record stream on its source's connection (shared only with the FollowingRecordStream that
// opened it and watches the server on it), asking for short fragments so blocks arrive steadily
// (the server's default is about two seconds). On a connection that reads in rounds, a round's
// first delivery is handed on as it comes and dated by its arrival, as every block is without
// rounds; what came after it is handed on at the round's end and continues from it, never
// dated later than its arrival could have been.
class PulseRecordStream final : public AudioStream {
 public:
  // Opens and starts the stream. A null stream means `stop` was requested while opening.
  static std::expected<std::unique_ptr<PulseRecordStream>, OpenFailure> open(
      std::shared_ptr<PulseConnection> connection, RecordRequest request, Clock::time_point deadline,
      const std::stop_token& stop);

  // Hands on what the server has sent so far (on a connection that reads in rounds, up to a
  // round's worth would otherwise be lost: the last moments before a stop), then clears the
  // callbacks and disconnects under the loop's lock, so no handler of this stream runs after it
  // returns; the last stream of a connection also stops its loop. Never waits for the server's
  // answer.
  ~PulseRecordStream() override;

 private:
  PulseRecordStream(std::shared_ptr<PulseConnection> connection, RecordRequest request);
  static void on_state(pa_stream* s, void* self);
  static void on_read(pa_stream* s, std::size_t bytes, void* self);
  static void on_suspended(pa_stream* s, void* self);
  static void on_moved(pa_stream* s, void* self);
  bool start_connecting();
  void drain(std::optional<Clock::time_point> continues_at = std::nullopt);
  bool take_pending();
  std::size_t queued_bytes() const;
  Clock::time_point capture_time(std::size_t queued) const;
  void report(StreamTrouble trouble, const std::string& what);

  std::shared_ptr<PulseConnection> connection_;
  RecordRequest request_;
  pa_stream* stream_ = nullptr;
  // Under the loop's lock (callbacks run on the loop's thread, or on the owner's thread inside
  // its own libpulse calls).
  std::vector<std::byte> silence_;
  bool running_ = false;
  bool moved_ = false;
  bool peek_failed_ = false;
  bool pending_ = false;  // read by libpulse, to be handed on at the end of the loop's round
  // Where the round's first delivery ended on the capture clock: what the rest of the round
  // continues from.
  std::optional<Clock::time_point> round_continues_at_;
  // Under the connection's record lock.
  pa_stream_state_t state_ = PA_STREAM_UNCONNECTED;
  std::string failure_reason_;
};

}  // namespace talko::pulse
