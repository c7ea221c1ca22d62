#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "lib/app_state.hpp"
#include "lib/network_monitor.hpp"

namespace talko {

class HttpTransport;

// Sends the unsent meetings that wait for the network again without a click: when the backoff
// of each says so, and 2 s after the network changed and is available (the last of a burst of
// changes counts). Only the logged-in account's meetings (and nobody's) go, with its session;
// nothing goes logged out or on a metered network, where the user sends by hand. Each send is the
// one send_unsent makes, so the page sees it as sending, with its progress; one that fails for
// the network again waits longer, one the service refuses waits for the user.
//
// One thread of its own, which sleeps until the next meeting is due or something changes (it
// hears the unsent store's changes and the monitor's). Everything it is given outlives it; it
// takes the store's change hook for itself.
class UnsentResender {
 public:
  // `sent` is told, on this object's thread, of each meeting that reached its account by itself.
  UnsentResender(AppState& state, HttpTransport& http, std::string api_base, NetworkMonitor& network,
                 std::function<void()> sent = {});
  UnsentResender(const UnsentResender&) = delete;
  UnsentResender& operator=(const UnsentResender&) = delete;
  ~UnsentResender();

 private:
  using Clock = UnsentMeetings::Clock;
  void run(std::stop_token stop);
  void send_what_is_due();
  void poke();
  void network_changed();

  AppState& state_;
  HttpTransport& http_;
  std::string api_base_;
  NetworkMonitor& network_;
  std::function<void()> sent_;

  std::mutex mutex_;  // a leaf: nothing is taken under it
  std::condition_variable_any wake_;
  bool poked_ = false;
  std::optional<Clock::time_point> settled_at_;  // the network changed: look again then
  std::jthread thread_;
};

}  // namespace talko
