#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/linux/pulse/pulse_connection.hpp"
#include "platform/linux/pulse/pulse_introspect.hpp"
#include "platform/linux/pulse/pulse_record_stream.hpp"
#include "recording/audio_backend.hpp"

namespace talko::pulse {

// Which default device a following stream records.
enum class FollowTarget : std::uint8_t {
  kDefaultInput,          // the default source, unless it is an output's monitor
  kDefaultOutputMonitor,  // the monitor of the default sink
};

struct FollowRequest {
  std::string server;                         // as for PulseConnection::connect
  std::chrono::microseconds take_in_every{};  // likewise
  FollowTarget target = FollowTarget::kDefaultOutputMonitor;
  CaptureSource source = CaptureSource::kSystemAudio;  // named in the events
  // The first stream: record.source names its device (empty: the target's current default) and
  // record.flags are its own. Later streams keep the sample spec, name and handlers, ask the
  // server to convert the new device's channels, and are bound to their device
  // (PA_STREAM_DONT_MOVE) so a vanished device is noticed instead of the server's own choice
  // of replacement.
  RecordRequest record;
  SourceEventHandler on_event;
  // With no device for the target at the start, wait for one (announced as a switch when it
  // comes) without a word: the caller already counts the source as missing.
  bool wait_for_device = false;
};

// A record stream that follows its default device for as long as it lives.
//
// It opens its first device on the caller's thread, then a thread of its own watches the server
// (pa_context_subscribe: default changes, devices added and removed, and a recheck every few
// seconds) and re-opens the stream on the new default when the default changes or the device
// under the stream vanishes (a question the server leaves unanswered changes nothing: a busy
// server is no reason to cut a working stream); when the connection breaks it reconnects every
// kRetryInterval. Each change is one event (lost, switched, reconnected). Events and blocks go out under one
// mutex, so they never overlap, and the event announcing a device precedes its first block.
//
// A source that cannot record at the start (no server, no default device for the target, a
// device that will not open) is not a failure: open() reports it as missing with the reason,
// before it returns, and the follower waits for it exactly as for a lost one.
class FollowingRecordStream final : public AudioStream {
 public:
  static constexpr std::chrono::milliseconds kRetryInterval{250};
  static constexpr std::chrono::milliseconds kRecheckInterval{2000};
  static constexpr std::chrono::milliseconds kLostRecheckInterval{500};
  static constexpr std::chrono::seconds kServerLimit{2};  // for one connect, question or open

  // A null stream: `stop` was requested while opening. Fails only when the follower thread
  // cannot be made.
  static std::expected<std::unique_ptr<FollowingRecordStream>, OpenFailure> open(FollowRequest request,
                                                                                 Clock::time_point deadline,
                                                                                 const std::stop_token& stop);

  // Stops and joins the follower thread; every wait of that thread gives way to the stop, and
  // no teardown waits for the server. No handler runs once it returns.
  ~FollowingRecordStream() override;

 private:
  // What the loop thread notes for the follower, under the connection's record lock. One per
  // connection, replaced with it.
  struct Watch {
    PulseConnection* conn = nullptr;
    std::uint64_t changes = 0;
    bool stream_failed = false;
    std::string failure_reason;
  };

  explicit FollowingRecordStream(FollowRequest request);
  std::optional<OpenFailure> connect(Clock::time_point deadline, const std::stop_token& stop);
  Lookup<std::string> resolve(Clock::time_point deadline, const std::stop_token& stop);
  std::optional<OpenFailure> open_on(const std::string& device, pa_stream_flags_t flags,
                                     Clock::time_point deadline, const std::stop_token& stop);
  void follow() noexcept;
  void follow_once(std::uint64_t& seen, Clock::time_point& next_check);
  void drop_stream();
  void report_lost(const std::string& reason);
  void report_missing(const std::string& reason);
  void deliver(std::span<const std::byte> block, Clock::time_point captured);
  void announce(SourceEventKind kind, const std::string& device);
  void flush_pending_event();  // under delivery_mutex_
  static void on_subscription(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* watch);

  FollowRequest request_;
  std::stop_source stop_;
  std::thread thread_;

  // The follower thread's (the opening thread's until it starts).
  std::shared_ptr<PulseConnection> conn_;
  std::unique_ptr<Watch> watch_;
  std::unique_ptr<PulseRecordStream> stream_;
  std::string device_;
  bool lost_ = false;            // a loss was reported and nothing recorded since
  bool reconnected_ = false;     // the connection was made again since the last stream
  bool connected_once_ = false;  // a connection to the server was ever made

  std::mutex delivery_mutex_;
  std::optional<SourceEvent> pending_event_;  // under delivery_mutex_
};

}  // namespace talko::pulse
