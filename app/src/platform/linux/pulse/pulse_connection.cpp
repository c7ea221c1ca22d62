/*
 * Brings up a libpulse connection and takes it down again. connect() prepares the loop, the
 * context and the callbacks, starts the loop's thread, then sleeps until on_context_state, running
 * on that thread, records the context as ready or broken. A wait that ends any other way than
 * ready becomes an OpenFailure through failure().
 */
#include "platform/linux/pulse/pulse_connection.hpp"

namespace talko::pulse {

std::string pulse_error(int code) {
  const char* text = pa_strerror(code);
  return text ? text : "Unknown error code";
}

std::string pulse_error(pa_context* context) { return pulse_error(pa_context_errno(context)); }

std::expected<std::unique_ptr<PulseConnection>, OpenFailure> PulseConnection::connect(
    const std::string& server, Clock::time_point deadline, const std::stop_token& stop,
    std::chrono::microseconds take_in_every) {
  std::unique_ptr<PulseConnection> c(new PulseConnection());
  auto loop = PulseLoop::create(take_in_every);
  if (!loop) return std::unexpected(OpenFailure{loop.error()});
  c->loop_ = std::move(*loop);
  c->loop_->on_caught_up = [conn = c.get()] {
    bool handed_on = false;
    // hand_on() stands left of || so that each reader runs: with the operands swapped, one reader
    // returning true would short-circuit the next, whose blocks would then not be taken here.
    for (auto& [key, hand_on] : conn->readers_) handed_on = hand_on() || handed_on;
    return handed_on;
  };
  c->context_ = pa_context_new(c->loop_->api(), "Talko");
  if (!c->context_) return std::unexpected(OpenFailure{pulse_error(PA_ERR_INTERNAL)});
  pa_context_set_state_callback(c->context_, on_context_state, c.get());
  // The loop's thread is not running yet, so these calls need no lock.
  if (pa_context_connect(c->context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                         nullptr) < 0) {
    return std::unexpected(OpenFailure{pulse_error(c->context_)});
  }
  if (!c->loop_->start()) return std::unexpected(OpenFailure{pulse_error(PA_ERR_INTERNAL)});

  const WaitEnd end = c->wait([&c] { return c->ready_; }, deadline, stop);
  if (end != WaitEnd::kReady) return std::unexpected(c->failure(end));
  return c;
}

PulseConnection::~PulseConnection() {
  // A connect() that gave up early ends here too: without a loop there is nothing to undo, and
  // without a context only the loop is stopped.
  if (!loop_) return;
  if (context_) {
    Lock lock(*this);
    // Disconnecting moves the context to its terminated state; with the callback cleared first, a
    // deliberate close is not recorded as broken.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  // Joins the loop's thread, which only ever blocks in poll() or in our non-blocking
  // callbacks, so this returns promptly even when the server has stopped answering.
  loop_->stop();
}

void PulseConnection::add_reader(const void* key, std::function<bool()> hand_on) {
  readers_.emplace_back(key, std::move(hand_on));
}

void PulseConnection::remove_reader(const void* key) {
  std::erase_if(readers_, [key](const auto& reader) { return reader.first == key; });
}

OpenFailure PulseConnection::failure(WaitEnd end) {
  switch (end) {
    case WaitEnd::kStopped:
      return OpenFailure{{}, true};
    case WaitEnd::kTimedOut:
      return OpenFailure{pulse_error(PA_ERR_TIMEOUT)};
    case WaitEnd::kReady:
    case WaitEnd::kBroken:
      break;
  }
  Lock lock(*this);
  return OpenFailure{pulse_error(context_)};
}

void PulseConnection::on_context_state(pa_context* c, void* userdata) {
  try {
    auto* self = static_cast<PulseConnection*>(userdata);
    const pa_context_state_t state = pa_context_get_state(c);
    self->record([self, state] {
      // The connecting and authorizing states set neither flag, so the owner wakes and waits on.
      // ready_ stays true after a later failure, which only broken_ shows.
      if (state == PA_CONTEXT_READY) self->ready_ = true;
      if (!PA_CONTEXT_IS_GOOD(state)) self->broken_ = true;
    });
  } catch (...) {
    // Nothing may unwind into libpulse.
  }
}

}  // namespace talko::pulse
