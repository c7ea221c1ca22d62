/*
 * Runs one thread that alternates between sending the meetings that are due and sleeping until the
 * nearest deadline or a poke. The store's and the monitor's hooks send nothing themselves: they
 * set poked_ and, for the network, settled_at_ under mutex_, then notify. The loop sends with
 * mutex_ released.
 */
#include "lib/unsent_resender.hpp"

#include <utility>

#include "lib/commands.hpp"
#include "lib/resend_policy.hpp"

namespace talko {

UnsentResender::UnsentResender(AppState& state, HttpTransport& http, std::string api_base,
                               NetworkMonitor& network, std::function<void()> sent)
    : state_(state), http_(http), api_base_(std::move(api_base)), network_(network), sent_(std::move(sent)) {
  state_.network_metered.store(network_.state().metered, std::memory_order_relaxed);
  state_.unsent.set_on_change([this] { poke(); });
  network_.watch([this] { network_changed(); });
  // Started last, since run() uses the members and hooks set up above.
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

UnsentResender::~UnsentResender() {
  thread_.request_stop();
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void UnsentResender::poke() {
  {
    std::lock_guard lock(mutex_);
    poked_ = true;
  }
  wake_.notify_all();
}

void UnsentResender::network_changed() {
  state_.network_metered.store(network_.state().metered, std::memory_order_relaxed);
  {
    std::lock_guard lock(mutex_);
    // Each change moves the deadline on, so a burst ends in one look.
    settled_at_ = Clock::now() + ResendBackoff::kNetworkSettles;
    poked_ = true;
  }
  wake_.notify_all();
}

void UnsentResender::send_what_is_due() {
  const Session session = current_session(state_);
  // Logged out, a send could only fail ("Сначала войдите в аккаунт") and lose its place.
  if (session.token.empty() || network_.state().metered) return;
  for (const std::uint64_t id : state_.unsent.due(session.account, Clock::now())) {
    auto claimed = claim_unsent(state_, id);
    if (!claimed) continue;  // the user is sending or discarding it right now
    if (send_claimed_unsent(state_, std::move(*claimed), http_, api_base_) && sent_) sent_();
  }
}

void UnsentResender::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    send_what_is_due();
    std::optional<Clock::time_point> wake;
    // On a metered network nothing is sent, so a due time already past would end every wait at
    // once and spin the loop.
    if (!network_.state().metered) wake = state_.unsent.next_due(current_session(state_).account);
    std::unique_lock lock(mutex_);
    if (settled_at_ && (!wake || *settled_at_ < *wake)) wake = settled_at_;
    const auto woken = [this] { return poked_; };
    if (wake) {
      wake_.wait_until(lock, stop, *wake, woken);
    } else {
      wake_.wait(lock, stop, woken);
    }
    // Cleared only after the wait: a poke that came during the sends ends that wait at once.
    poked_ = false;
    if (settled_at_ && *settled_at_ <= Clock::now()) {
      settled_at_.reset();
      // network_back() reports a change, which reaches poke() and locks mutex_ again.
      lock.unlock();
      if (network_.state().available) state_.unsent.network_back(Clock::now());
    }
  }
}

}  // namespace talko
